# What `cmake --install` puts where (XDG layout under CMAKE_INSTALL_PREFIX):
# the programs in bin, the shared libraries in lib (or the platform's
# library folder), the library headers in include, the menu entry and the
# program icon under share. Components: Runtime (everything a user needs)
# and Development (headers and the unversioned .so link).
include(GNUInstallDirs)

# Programs and the shared libraries they load. A run-time library added
# later (a player, the audio-EXE builder) is one more name in the list.
set(VEXA_INSTALL_PROGRAMS vexarecord pcmchange)
set(VEXA_INSTALL_LIBRARIES vexapcmchange vexaenexe vexaplay)

# A library's public header is its PUBLIC_HEADER property.
if(TARGET vexapcmchange)
  set_property(TARGET vexapcmchange PROPERTY PUBLIC_HEADER
    ${PROJECT_SOURCE_DIR}/pcmchange/vexapcmchange.h)
endif()
if(TARGET vexaenexe)
  set_property(TARGET vexaenexe PROPERTY PUBLIC_HEADER
    ${PROJECT_SOURCE_DIR}/vexaenexe/vexaenexe.h)
endif()
if(TARGET vexaplay)
  set_property(TARGET vexaplay PROPERTY PUBLIC_HEADER
    ${PROJECT_SOURCE_DIR}/vexaplay/vexaplay.h)
endif()

# Installed programs find the libraries relative to themselves, so a tree
# under any prefix (/usr/local, ~/.local, a staging folder) works without
# ldconfig or LD_LIBRARY_PATH. The build tree keeps CMake's own RPATH to the
# build folders; the install step rewrites it.
file(RELATIVE_PATH _vexa_bin_to_lib
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

foreach(_vexa_target IN LISTS VEXA_INSTALL_PROGRAMS)
  if(TARGET ${_vexa_target})
    set_property(TARGET ${_vexa_target} PROPERTY
      INSTALL_RPATH "$ORIGIN/${_vexa_bin_to_lib}")
    install(TARGETS ${_vexa_target}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()

foreach(_vexa_target IN LISTS VEXA_INSTALL_LIBRARIES)
  if(TARGET ${_vexa_target})
    # Libraries that load one another sit in the same folder.
    set_property(TARGET ${_vexa_target} PROPERTY INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${_vexa_target}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
        NAMELINK_COMPONENT Development
      PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  endif()
endforeach()

# The menu entry (声海录音机) and the icon it names.
if(TARGET vexarecord)
  install(FILES ${PROJECT_SOURCE_DIR}/recorder/res/vexarecord.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/recorder/res/icons/128.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME vexarecord.svg COMPONENT Runtime)
endif()
