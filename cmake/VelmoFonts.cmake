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
