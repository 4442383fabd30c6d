# Reliability tests: whole programs on hostile input, real faults on the data
# file, the programs run as an unprivileged user and with closed standard
# descriptors, the fuzz targets and the static checks. Included from
# tests/CMakeLists.txt.

add_library(fiabilidad STATIC fiabilidad.cpp traza.cpp tubo.cpp)
target_link_libraries(fiabilidad PUBLIC prueba)

function(cgi_fiabilidad nombre)
    cgi_prueba(${nombre} DATOS)
    target_link_libraries(${nombre} PRIVATE fiabilidad)
endfunction()

cgi_fiabilidad(hostil-test)
cgi_fiabilidad(fallos-test)
cgi_fiabilidad(usuario-test)
cgi_fiabilidad(descriptores-test)
cgi_prueba(referencia-test)

# The fuzz targets carry their own sanitizers, and the static checks look at
# the sources rather than at a build: both run once per scripts/test, in the
# build without sanitizers.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    # A clang build of the targets of its own, made by a test that the fuzz
    # runs depend on. Each target runs FUZZ_SECONDS (30 when unset), read by
    # scripts/fuzz when the test runs.
    set(FUZZ_BUILD FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME fuzz-compila COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --build-only)
    set_tests_properties(fuzz-compila PROPERTIES FIXTURES_SETUP fuzz ENVIRONMENT ${FUZZ_BUILD})
    set(segundos 30)
    if(DEFINED ENV{FUZZ_SECONDS})
        set(segundos $ENV{FUZZ_SECONDS})
    endif()
    # The time bound is a hang guard, well past the time asked for.
    math(EXPR tope "${segundos} * 2 + 300")
    file(GLOB objetivos CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(fuente IN LISTS objetivos)
        get_filename_component(objetivo ${fuente} NAME_WE)
        add_test(NAME fuzz-${objetivo}
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --no-build ${objetivo})
        set_tests_properties(fuzz-${objetivo} PROPERTIES
            FIXTURES_REQUIRED fuzz ENVIRONMENT ${FUZZ_BUILD} TIMEOUT ${tope})
    endforeach()

    foreach(herramienta clang-tidy cppcheck)
        add_test(NAME analisis-${herramienta}
                 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/analisis-estatico ${herramienta})
    endforeach()
endif()
