# libzip through pkg-config, as the imported target libzip::zip.
# Debian's own CMake package file for libzip also names the command-line
# tools zipcmp, zipmerge and ziptool, which are packaged apart and unused
# here; without them that file stops the configure step.
if(NOT TARGET libzip::zip)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(TAMSEL_LIBZIP QUIET IMPORTED_TARGET GLOBAL libzip)
    endif()
    if(TARGET PkgConfig::TAMSEL_LIBZIP)
        add_library(libzip::zip ALIAS PkgConfig::TAMSEL_LIBZIP)
    endif()
endif()

if(TARGET libzip::zip)
    set(libzip_FOUND TRUE)
else()
    set(libzip_FOUND FALSE)
    if(libzip_FIND_REQUIRED)
        message(FATAL_ERROR "libzip not found through pkg-config (Debian: libzip-dev)")
    endif()
endif()
