# The C library the CGI programs are linked with, and the flags that go with
# it. A request costs a process start, and most of what a static program
# costs at start is its C library's own start-up: musl's is a fraction of
# glibc's, so the programs are built on musl unless asked otherwise.
#
# musl comes as Debian's musl-tools: its headers, start files and libc.a,
# and a driver file that points gcc at them. The programs use g++ with a
# driver file made from that one, rather than clang with the musl headers,
# because g++ is the compiler the project already builds and tests with, and
# its link-time optimization then works across the programs and routines as
# it does on glibc. Debian's driver file knows neither static-PIE (which
# needs musl's self-relocating start file, rcrt1.o) nor that the link rule it
# replaces carried gcc's static-PIE flags and Debian's --build-id (which the
# -dbgsym packages need), hence the project's own, made from the same
# directories at configure time.
#
# The sanitizers' runtimes exist for glibc only, and cannot be linked
# statically: the sanitizer build (cmake/saneamiento.cmake) is on glibc and
# links dynamically.
if(CGI_SANITIZE)
    set(CGI_LIBC glibc CACHE STRING "C library of the CGI programs: musl or glibc")
else()
    set(CGI_LIBC musl CACHE STRING "C library of the CGI programs: musl or glibc")
endif()
set_property(CACHE CGI_LIBC PROPERTY STRINGS musl glibc)
option(CGI_STATIC "Link the glibc CGI programs statically (cheaper process start-up); musl ones always are" ON)
option(CGI_PIE "Link the static CGI programs as static-PIE (position independent)" OFF)

if(NOT CGI_LIBC MATCHES "^(musl|glibc)$")
    message(FATAL_ERROR "CGI_LIBC must be musl or glibc, not '${CGI_LIBC}'")
endif()
if(CGI_SANITIZE AND CGI_LIBC STREQUAL "musl")
    message(FATAL_ERROR "The sanitizers need glibc: configure with -DCGI_LIBC=glibc")
endif()

# Finds musl and writes the driver file; sets CGI_MUSL_GCC.
function(cgi_busca_musl)
    file(GLOB candidatos /usr/lib/*-linux-musl/libc.a /usr/lib/musl/lib/libc.a)
    list(LENGTH candidatos n)
    if(n EQUAL 0)
        message(FATAL_ERROR "CGI_LIBC=musl needs musl (Debian: apt-get install musl-tools), "
                            "or configure with -DCGI_LIBC=glibc")
    endif()
    list(GET candidatos 0 libc)
    get_filename_component(MUSL_LIB ${libc} DIRECTORY)
    get_filename_component(arquitectura ${MUSL_LIB} NAME)
    if(EXISTS /usr/include/${arquitectura}/stdio.h)
        set(MUSL_INCLUDE /usr/include/${arquitectura})
    else()
        get_filename_component(MUSL_INCLUDE ${MUSL_LIB}/../include ABSOLUTE)
    endif()
    file(GLOB cargador /lib/ld-musl-*.so.1)
    if(cargador)
        list(GET cargador 0 MUSL_LOADER)
    else()
        set(MUSL_LOADER /lib/ld-musl.so.1)
    endif()
    set(conductor ${PROJECT_BINARY_DIR}/musl-gcc.conf)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/musl-gcc.in ${conductor} @ONLY)
    set(CGI_MUSL_GCC ${conductor} PARENT_SCOPE)
endfunction()

# Compile and link options of a target that is part of a program on the C
# library libc. Every program source includes only the C library's and
# POSIX headers, on either library: -nostdinc++ makes a libstdc++ header an
# error at once ("fatal error: algorithm: No such file or directory").
# Without exceptions or run-time type information nothing of the C++ run
# time is needed, so none is linked. A C target (the benchmark's floors)
# gets the C library's options alone.
function(cgi_opciones_de_programa objetivo libc)
    target_compile_options(${objetivo} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:-nostdinc++;-fno-exceptions;-fno-rtti>")
    if(libc STREQUAL "musl")
        if(NOT CGI_MUSL_GCC)
            message(FATAL_ERROR "musl was not looked for")
        endif()
        target_compile_options(${objetivo} PRIVATE -specs=${CGI_MUSL_GCC})
        target_link_options(${objetivo} PRIVATE -specs=${CGI_MUSL_GCC})
        set_property(TARGET ${objetivo} APPEND PROPERTY LINK_DEPENDS ${CGI_MUSL_GCC})
    endif()
endfunction()

# The one rule for static links: sets variable to whether a target on the C
# library libc is linked statically. Nothing is in the sanitizer build;
# otherwise a program on musl always is, one on glibc as CGI_STATIC says,
# and with SIEMPRE (what must start as cheaply as a process can: the
# benchmark's floors and driver) whatever CGI_STATIC says.
function(cgi_estatico variable libc)
    cmake_parse_arguments(ARG "SIEMPRE" "" "" ${ARGN})
    if(CGI_SANITIZE)
        set(${variable} OFF PARENT_SCOPE)
    elseif(libc STREQUAL "musl" OR CGI_STATIC OR ARG_SIEMPRE)
        set(${variable} ON PARENT_SCOPE)
    else()
        set(${variable} OFF PARENT_SCOPE)
    endif()
endfunction()

# A static link, or static-PIE when pie is true. Start-up cost is mostly
# mapping and faulting in the image: two load segments instead of four mean
# fewer of both. Whole-program optimization lets the shared routines be
# inlined into the programs' per-character loops.
function(cgi_enlace_estatico objetivo pie)
    # The sources are compiled position independent either way (the tests
    # link the same routines into ordinary executables).
    if(pie)
        target_link_options(${objetivo} PRIVATE -static-pie)
    else()
        target_link_options(${objetivo} PRIVATE -static)
    endif()
    target_link_options(${objetivo} PRIVATE -Wl,-z,noseparate-code)
    set_target_properties(${objetivo} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
endfunction()

# The link of a program, or with SIEMPRE of a floor: static (static-PIE when
# pie is true) as cgi_estatico says, dynamic otherwise.
function(cgi_enlace_de_programa objetivo libc pie)
    cgi_opciones_de_programa(${objetivo} ${libc})
    cgi_estatico(estatico ${libc} ${ARGN})
    if(estatico)
        cgi_enlace_estatico(${objetivo} ${pie})
    endif()
endfunction()

if(CGI_LIBC STREQUAL "musl")
    cgi_busca_musl()
endif()
