# Embedded resources of the program (pictures and icon fonts) and the theme
# folder copied beside the program. Included by app/widgets/CMakeLists.txt.

set(CORVANE_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(CORVANE_FA_DIR ${CMAKE_CURRENT_LIST_DIR}/../../third_party/fontawesome/package ABSOLUTE)

foreach(font fa-solid-900.ttf fa-regular-400.ttf fa-brands-400.ttf)
    if(NOT EXISTS ${CORVANE_FA_DIR}/webfonts/${font})
        message(FATAL_ERROR
            "Font Awesome fonts are missing (${CORVANE_FA_DIR}/webfonts/${font}).\n"
            "Run scripts/install-deps.sh (as root) to fetch them, then configure again.")
    endif()
endforeach()

# corvane_add_resources(target): embeds the pictures and the icon fonts into
# `target`. Qt links the resource objects into whatever links `target`, so no
# Q_INIT_RESOURCE is needed.
function(corvane_add_resources target)
    set(pictures
        ${CORVANE_RESOURCE_DIR}/qres/icon.ico
        ${CORVANE_RESOURCE_DIR}/qres/icon.png
        ${CORVANE_RESOURCE_DIR}/qres/logo.png
        ${CORVANE_RESOURCE_DIR}/qres/me.png
        ${CORVANE_RESOURCE_DIR}/qres/nrm.jpg
        ${CORVANE_RESOURCE_DIR}/qres/chevron-down.png)
    qt_add_resources(${target} corvane_pictures
        PREFIX /Corvane/qres
        BASE ${CORVANE_RESOURCE_DIR}/qres
        FILES ${pictures})

    set(fonts
        ${CORVANE_FA_DIR}/webfonts/fa-solid-900.ttf
        ${CORVANE_FA_DIR}/webfonts/fa-regular-400.ttf
        ${CORVANE_FA_DIR}/webfonts/fa-brands-400.ttf
        ${CORVANE_RESOURCE_DIR}/fa5/LICENSE.txt)
    set_source_files_properties(${CORVANE_FA_DIR}/webfonts/fa-solid-900.ttf
        PROPERTIES QT_RESOURCE_ALIAS FontAwesome_v5.15.3_Free_Solid900.otf)
    set_source_files_properties(${CORVANE_FA_DIR}/webfonts/fa-regular-400.ttf
        PROPERTIES QT_RESOURCE_ALIAS FontAwesome_v5.15.3_Free_Regular400.otf)
    set_source_files_properties(${CORVANE_FA_DIR}/webfonts/fa-brands-400.ttf
        PROPERTIES QT_RESOURCE_ALIAS FontAwesome_v5.15.3_Brands_Regular400.otf)
    set_source_files_properties(${CORVANE_RESOURCE_DIR}/fa5/LICENSE.txt
        PROPERTIES QT_RESOURCE_ALIAS LICENSE.txt)
    qt_add_resources(${target} corvane_icon_fonts
        PREFIX /fa5
        FILES ${fonts})
endfunction()

# The theme's style sheets go to "theme" in the program's folder at every build.
file(GLOB_RECURSE CORVANE_THEME_FILES CONFIGURE_DEPENDS ${CORVANE_RESOURCE_DIR}/theme/*)
set(CORVANE_THEME_STAMP ${CMAKE_CURRENT_BINARY_DIR}/corvane_theme.stamp)
add_custom_command(OUTPUT ${CORVANE_THEME_STAMP}
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${TAMSEL_BIN_DIR}/theme
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CORVANE_RESOURCE_DIR}/theme ${TAMSEL_BIN_DIR}/theme
    COMMAND ${CMAKE_COMMAND} -E touch ${CORVANE_THEME_STAMP}
    DEPENDS ${CORVANE_THEME_FILES}
    COMMENT "Copying the theme style sheets")
add_custom_target(CorvaneTheme ALL DEPENDS ${CORVANE_THEME_STAMP})

# Repaints the pictures (not built by default): see art/make-art.sh.
add_executable(corvane_paint_art EXCLUDE_FROM_ALL ${CORVANE_RESOURCE_DIR}/art/paintart.cpp)
target_link_libraries(corvane_paint_art PRIVATE Qt6::Widgets)
