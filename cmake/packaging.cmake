# Installation (cmake --install) and the Debian package (cpack, in the build folder): the
# executables, their man pages, the README and doc/*.md (doc/CMakeLists.txt), and the Python
# package (python/CMakeLists.txt). The package's dependencies are the Debian packages of the
# shared libraries the executables link to, found by dpkg-shlibdeps, and those of the Python
# package.
install(TARGETS glialink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence as Debian wants it (debian/copyright, machine-readable) and the changelog,
# compressed as Debian installs it.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(GZIP_PROGRAM gzip REQUIRED)
set(debian_changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${debian_changelog}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${debian_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(glialink_debian_changelog ALL DEPENDS ${debian_changelog})
install(FILES ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glialink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finds glial cells and their processes in 3-D microscopy volumes and links them")
set(CPACK_PACKAGE_CONTACT
    "glialink maintainers <maintainers@users.noreply.c-seed-c8495e4c.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Figures open in the default browser through xdg-open when it is there; glialink-batch
# report runs in Debian's Python with pandas, scipy, matplotlib and cairosvg.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-pandas, python3-scipy, python3-matplotlib, python3-cairosvg")
# The Python package runs in Debian's python3, of the minor version it was built for, and hands
# volumes over as NumPy arrays.
if(TARGET glialink_python)
  math(EXPR python_next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "glialink analyses one three-dimensional fluorescence microscopy volume of glial
cells (a multi-page TIFF): it finds the cell bodies and the thin processes, and
links every process it can to a cell body along minimum-cost voxel paths. It
prints per-stage counts, every connection attempt and a per-soma summary, and
can write label stacks, tables and SWC trees. The Python package glialink runs
the same analysis on files and NumPy arrays from a notebook.")
include(CPack)
