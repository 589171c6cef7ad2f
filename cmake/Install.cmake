# Installation on a Linux machine (cmake --install <build> [--prefix <prefix>]):
#   <prefix>/lib/vigilon/            VigilonRemoteClient with its window module, VigilonClient,
#                                    VigilonService, and the service settings file
#                                    HarrowfieldVigilon.ini beside
#                                    VigilonClient: created empty (all defaults, mode 0600) when
#                                    missing, never replaced, so that settings survive updates
#   <prefix>/bin/                    links to the two windowed programs
#   <prefix>/lib/systemd/system/     Vigilon.service, which runs VigilonService with that file
#   <prefix>/share/applications/     desktop entries of the two windowed programs
#   <prefix>/share/icons/hicolor/    the monitor's icon
#   /usr/share/polkit-1/actions/      the polkit action that lets VigilonClient relaunch itself as
#                                    root through pkexec (polkit reads actions from there only,
#                                    whatever the prefix)
# Each program is installed only when this build makes it. The unit and the desktop entries
# are written at install time, so that they name the prefix really installed to.
include(GNUInstallDirs)

set(VIGILON_INSTALL_PROGRAM_DIR "lib/vigilon" CACHE STRING
    "Folder of the programs and the service settings file (relative to the prefix, or absolute)")
set(VIGILON_POLKIT_ACTION_DIR "/usr/share/polkit-1/actions" CACHE STRING
    "Folder of the polkit action of VigilonClient (polkit reads no other)")
set(VIGILON_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of the Vigilon.service unit (relative to the prefix, or absolute)")

set(_vigilon_generated_dir ${CMAKE_BINARY_DIR}/install-files)

# Writes TEMPLATE at install time with @VIGILON_PROGRAM_DIR@ set to the absolute program folder,
# and installs the result as NAME into DESTINATION.
function(vigilon_install_configured template name destination)
  set(_out ${_vigilon_generated_dir}/${name})
  install(CODE "
    set(_program_dir [[${VIGILON_INSTALL_PROGRAM_DIR}]])
    if(NOT IS_ABSOLUTE \"\${_program_dir}\")
      set(_program_dir \"\${CMAKE_INSTALL_PREFIX}/\${_program_dir}\")
    endif()
    set(VIGILON_PROGRAM_DIR \"\${_program_dir}\")
    configure_file([[${template}]] [[${_out}]] @ONLY)
  ")
  install(FILES ${_out} DESTINATION ${destination})
endfunction()

# A relative link <prefix>/bin/<program> to the program in its folder.
function(vigilon_install_bin_link program)
  install(CODE "
    set(_program_dir [[${VIGILON_INSTALL_PROGRAM_DIR}]])
    if(NOT IS_ABSOLUTE \"\${_program_dir}\")
      set(_program_dir \"\${CMAKE_INSTALL_PREFIX}/\${_program_dir}\")
    endif()
    set(_bin_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(RELATIVE_PATH _target \"\${_bin_dir}\" \"\${_program_dir}/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_bin_dir}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_bin_dir}/${program} -> \${_target}\")
    file(CREATE_LINK \"\${_target}\" \"\$ENV{DESTDIR}\${_bin_dir}/${program}\" SYMBOLIC)
  ")
endfunction()

foreach(_program IN ITEMS VigilonRemoteClient VigilonClient VigilonService)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${VIGILON_INSTALL_PROGRAM_DIR})
  endif()
endforeach()
# The monitor's window module, which the program loads from its own folder.
if(TARGET VigilonRemoteWindow)
  install(TARGETS VigilonRemoteWindow LIBRARY DESTINATION ${VIGILON_INSTALL_PROGRAM_DIR})
endif()

# VigilonService refuses a --config file that does not exist, so the unit needs one from the
# start; an empty file means every default until VigilonClient saves the settings.
function(vigilon_install_settings_file)
  install(CODE "
    set(_program_dir [[${VIGILON_INSTALL_PROGRAM_DIR}]])
    if(NOT IS_ABSOLUTE \"\${_program_dir}\")
      set(_program_dir \"\${CMAKE_INSTALL_PREFIX}/\${_program_dir}\")
    endif()
    set(_settings \"\$ENV{DESTDIR}\${_program_dir}/HarrowfieldVigilon.ini\")
    if(NOT EXISTS \"\${_settings}\")
      message(STATUS \"Installing: \${_settings} (empty)\")
      file(WRITE \"\${_settings}\" \"\")
      file(CHMOD \"\${_settings}\" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
  ")
endfunction()

if(TARGET VigilonClient OR TARGET VigilonService)
  vigilon_install_settings_file()
endif()

if(TARGET VigilonService)
  vigilon_install_configured(${CMAKE_CURRENT_LIST_DIR}/Vigilon.service.in Vigilon.service
                             ${VIGILON_SYSTEMD_UNIT_DIR})
endif()

foreach(_program IN ITEMS VigilonRemoteClient VigilonClient)
  if(TARGET ${_program})
    vigilon_install_bin_link(${_program})
    vigilon_install_configured(${CMAKE_CURRENT_LIST_DIR}/${_program}.desktop.in
                               ${_program}.desktop ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
endforeach()

if(TARGET VigilonClient)
  vigilon_install_configured(${CMAKE_CURRENT_LIST_DIR}/VigilonClient.policy.in
                             com.harrowfield.vigilon.client.policy ${VIGILON_POLKIT_ACTION_DIR})
endif()

# The monitor's own icon (its "all well" tray icon) in the hicolor theme, named as its desktop
# entry asks for it.
if(TARGET VigilonRemoteClient AND TARGET vigilon_remote_ui)
  foreach(_size IN ITEMS 16 22 32 48 64 128)
    install(FILES ${PROJECT_SOURCE_DIR}/remoteclient/ui/icons/tray-well-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME vigilon-remote-client.png)
  endforeach()
endif()
