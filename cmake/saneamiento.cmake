# The sanitizer build: every target compiled and linked with AddressSanitizer
# and UndefinedBehaviorSanitizer, stopping at the first report. This switch is
# the one place that says whether a build is one; what follows from it (the
# C library, static links, the tests that run once per scripts/test, in the
# build without sanitizers) asks CGI_SANITIZE.
option(CGI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (glibc, dynamic links)" OFF)

if(CGI_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
