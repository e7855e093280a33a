# cmake --install: benchsim and the DOS executables that it runs, side by side in bin/ as in the
# build (benchsim takes them from its own directory, which is the emulated PC's drive C:), and the
# technician's kit in share/orvane/ (when it was built: the default build builds it; with
# ORVANE_TESTS=OFF build the target kit first).
include(GNUInstallDirs)
install(TARGETS benchsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ORVANE_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/bin/orvane.exe ${CMAKE_BINARY_DIR}/bin/kettor.exe
                ${CMAKE_BINARY_DIR}/bin/orvauto.exe
          DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET kit)
    install(FILES ${CMAKE_BINARY_DIR}/kit/orvane-kit.zip ${CMAKE_BINARY_DIR}/kit/orvane.img
            DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane OPTIONAL)
  endif()
endif()
