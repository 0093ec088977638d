# Debian packages through cpack, one per install component, split by what
# they pull in:
#   xminy         the tools (xminy, reclist, chkfldr), their manual pages
#                 (gzipped): nothing beyond the C and C++ run-time libraries
#   xminy-netcdf  rec2nc and nc2rec and their pages, when netCDF was found:
#                 the netCDF-C library (and through it HDF5, curl, ...)
#   python3-xminy the Python package (xarray engine, to_rec, recplot), when
#                 pybind11 and Python's headers were found: Python 3 of the
#                 distribution, numpy and xarray
#   libxminy-dev  the static library, headers, Fortran module, CMake and
#                 pkg-config files; it needs the tools package of the same
#                 version, since the CMake package names chkfldr
# Each carries /usr/share/doc/<package>/copyright and changelog.gz. Build
# them from a build configured for /usr (the "deb" preset), so that the
# library lands in the multiarch folder:
#   cmake --preset deb && cmake --build --preset deb && (cd build/deb && cpack -G DEB)
set(XMINY_MAINTAINER "xminy developers <xminy@example.org>" CACHE STRING
    "Maintainer of the Debian packages, as Name <address>")

find_program(GZIP_PROGRAM gzip)
set(doc_build ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${doc_build})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${doc_build}/changelog @ONLY)

# Manual pages and the changelog gzipped at the best level, without a name or
# time stamp in the gzip header, so that packages are reproducible.
set(gzipped)
set(pages xminy.1:tools reclist.1:tools chkfldr.1:tools)
if(XMINY_NETCDF)
  list(APPEND pages rec2nc.1:bridge nc2rec.1:bridge)
endif()
if(XMINY_PYTHON)
  list(APPEND pages recplot.1:python)
endif()
foreach(page_component ${pages})
  string(REPLACE ":" ";" pair ${page_component})
  list(GET pair 0 page)
  list(GET pair 1 component)
  add_custom_command(OUTPUT ${doc_build}/${page}.gz
                     COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} > ${doc_build}/${page}.gz
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND gzipped ${doc_build}/${page}.gz)
  install(FILES ${doc_build}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_command(OUTPUT ${doc_build}/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${doc_build}/changelog > ${doc_build}/changelog.gz
                   DEPENDS ${doc_build}/changelog VERBATIM)
list(APPEND gzipped ${doc_build}/changelog.gz)
add_custom_target(packaging_docs ALL DEPENDS ${gzipped})
set(component_packages tools:xminy dev:libxminy-dev)
if(XMINY_NETCDF)
  list(APPEND component_packages bridge:xminy-netcdf)
endif()
if(XMINY_PYTHON)
  list(APPEND component_packages python:python3-xminy)
endif()
foreach(component_package ${component_packages})
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${doc_build}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
# The README and the guides in the tools' package; the Python package
# carries its own guide, at which its engine points.
file(GLOB guides RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
set(guide_files)
foreach(guide README.md NEWS.md ${guides})
  get_filename_component(name ${guide} NAME)
  add_custom_command(OUTPUT ${doc_build}/${name}.gz
                     COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${guide} > ${doc_build}/${name}.gz
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${guide} VERBATIM)
  list(APPEND guide_files ${doc_build}/${name}.gz)
endforeach()
add_custom_target(packaging_guides ALL DEPENDS ${guide_files})
install(FILES ${guide_files} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xminy COMPONENT tools)
if(XMINY_PYTHON)
  install(FILES ${doc_build}/python.md.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-xminy COMPONENT python)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xminy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${XMINY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${XMINY_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
if(XMINY_NETCDF)
  list(APPEND CPACK_COMPONENTS_ALL bridge)
endif()
if(XMINY_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME xminy)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "difference of gridded model output fields
xminy reads two record files of labelled fields (grids of reals, or spectral
and Fourier coefficients) and writes every field of the first file minus the
next field of the same kind in the second, which is rewound whenever it runs
out, so that a climatology holding one field per kind is subtracted from a
long run of model output. reclist lists what a record file holds, and chkfldr
is the directory test that the tools' job start runs. The tools need nothing
beyond the C and C++ run-time libraries; rec2nc and nc2rec, which convert
record files to and from netCDF, are in the package xminy-netcdf.")

set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME xminy-netcdf)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SECTION science)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_RECOMMENDS "xminy (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_BRIDGE_DESCRIPTION
    "record files of the xminy tools to and from netCDF
rec2nc writes a record file as netCDF for cdo, NCO, ncview and xarray: one
variable per field name on time, level, latitude and longitude, with a
record table by which nc2rec gives the record file back. nc2rec writes any
netCDF file of the field as a record file of GRID fields, time step
outermost, then variable, then level, so that xminy subtracts a climatology
from netCDF model output field for field.")

if(XMINY_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-xminy)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for one Python: the distribution's, of this minor
  # version.
  math(EXPR python_next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${python_next_minor}), python3-numpy, python3-xarray")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS
      "python3-dask, python3-matplotlib, python3-netcdf4, python3-fsspec, python3-aiohttp, python3-zarr, python3-numcodecs, xminy-netcdf (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "record files of the xminy tools in Python and xarray
An xarray engine opens a record file as rec2nc would write it, without
converting it: open_dataset with engine 'xminy' gives the same variables,
dimensions and values, reads the labels only when it opens, and reads each
record when asked, one record a dask chunk, so that open_mfdataset spreads
many files over a dask cluster. xminy.to_rec writes a dataset as a record
file through nc2rec. recplot draws a field as a map, and python3 -m xminy
lists a file as reclist does. Files on a server or in an object store are
read by range requests through fsspec, and xminy.references describes a
file as a Zarr store of byte ranges, each record a chunk.")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libxminy-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "xminy (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "gfortran, pkgconf")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "record-file library of the xminy tools (development files)
The static library on which xminy and its sister tools are built: binding of
command-line files to numbered units, the big-endian record format with its
eight-word labels, finding, reading and writing fields, quantised packing at
2 to 32 bits per value, and the job-control lines. This package holds the
library, its C++20 headers under xminy/, the Fortran module xminy, the CMake
package (find_package(xminy)) and the pkg-config file.")

include(CPack)
