# The files tovrin installs as the package does, under /usr, name its
# paths as /usr/bin/tovrin-..., /usr/share/tovrin/ and /usr/share/doc/tovrin/.
# tovrin_installed_copy(SOURCE OUT) makes OUT, the copy to install, with
# those paths under this build's CMAKE_INSTALL_PREFIX instead; under /usr it
# is SOURCE byte for byte. /etc/tovrin is the same under every prefix.
function(tovrin_installed_copy source out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${out}
            -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR} -DDATADIR=${CMAKE_INSTALL_FULL_DATADIR}
            -DDOCDIR=${CMAKE_INSTALL_FULL_DOCDIR} -P ${PROJECT_SOURCE_DIR}/cmake/install_paths_rewrite.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/install_paths_rewrite.cmake)
endfunction()
