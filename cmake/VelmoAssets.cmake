# The app's typeface: Manrope from fonts-manrope, each weight copied with tabular figures under the
# family "Sorel Manrope" (scripts/tools/tabular_font.py) and embedded at :/Velmo/fonts/.
set(VELMO_MANROPE_DIR /usr/share/fonts/truetype/manrope CACHE PATH "Where fonts-manrope installs Manrope")
set(VELMO_FONT_WEIGHTS Regular Medium SemiBold Bold)

function(velmo_add_fonts target)
  set(outputs)
  foreach(weight IN LISTS VELMO_FONT_WEIGHTS)
    set(src ${VELMO_MANROPE_DIR}/Manrope-${weight}.ttf)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "Manrope-${weight}.ttf not found in ${VELMO_MANROPE_DIR}: install fonts-manrope")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/fonts/SorelManrope-${weight}.ttf)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fonts
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/tools/tabular_font.py ${src} ${out} "Sorel Manrope"
      DEPENDS ${src} ${PROJECT_SOURCE_DIR}/scripts/tools/tabular_font.py
      COMMENT "Tabular figures for Manrope ${weight}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  qt_add_resources(${target} velmo_fonts
    PREFIX /Velmo/fonts
    BASE ${CMAKE_CURRENT_BINARY_DIR}/fonts
    FILES ${outputs})
endfunction()

# The icon set: every icon named in src/ui/theme/icons.txt, copied from Debian's bootstrap-icons under
# our name and embedded at :/Velmo/icons/<name>.svg.
set(VELMO_ICON_DIR /usr/share/bootstrap-icons/svg CACHE PATH "Where bootstrap-icons installs its SVG files")

function(velmo_add_icons target table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^[a-z]")
  set(outputs)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    set(src ${VELMO_ICON_DIR}/${file}.svg)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "icon ${name}: ${src} not found: install bootstrap-icons")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/icons/${name}.svg)
    configure_file(${src} ${out} COPYONLY)
    list(APPEND outputs ${out})
  endforeach()
  qt_add_resources(${target} velmo_icons
    PREFIX /Velmo/icons
    BASE ${CMAKE_CURRENT_BINARY_DIR}/icons
    FILES ${outputs})
endfunction()

# The theme's shadows as 9-patch PNG files, drawn at build time from the light theme's shadow tokens by
# scripts/tools/shadow_maker.cpp (which compiles the tokens and the shadow table in) and embedded at
# :/Velmo/shadows/<kind>.png.
function(velmo_add_shadows target)
  set(theme ${PROJECT_SOURCE_DIR}/src/ui/theme)
  add_executable(velmo_shadow_maker ${PROJECT_SOURCE_DIR}/scripts/tools/shadow_maker.cpp
    ${theme}/shadow_images.cpp ${theme}/shadow_images.h ${theme}/sorel_tokens.cpp ${theme}/sorel_tokens.h)
  target_include_directories(velmo_shadow_maker PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/quillbase/src)
  target_link_libraries(velmo_shadow_maker PRIVATE Qt6::Gui Qt6::Qml)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/shadows)
  set(outputs ${dir}/card.png ${dir}/bar.png ${dir}/soft.png)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:velmo_shadow_maker> ${dir}
    DEPENDS velmo_shadow_maker
    COMMENT "Shadow images"
    VERBATIM)
  qt_add_resources(${target} velmo_shadows
    PREFIX /Velmo/shadows
    BASE ${dir}
    FILES ${outputs})
endfunction()
