# SPDX-License-Identifier: MIT
# The Debian package: cmake --build build --target package gives build/vidivedo_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidivedo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}) # all four parts, as the programs show it
set(CPACK_PACKAGE_VENDOR Roredidiz)
set(CPACK_PACKAGE_CONTACT "Roredidiz <roredidiz@vidivedo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and delete files that occur more than once")
# Debian's extended description: lines of at most 80 columns, each indented by CPack.
set(CPACK_PACKAGE_DESCRIPTION
    "Vidivedo walks a folder and all its sub-folders and lists every file that
occurs more than once: two files count as copies when they have the same name,
ignoring letter case, and the same size. After a scan every copy but one is
ticked; the ticked files are deleted after one confirmation, each only while it
is still the very file the scan listed. Symbolic links are never followed.

The package holds the desktop program (Qt 6) and vidivedo-scan, a headless
scanner for scripts. It can also compare the copies byte for byte, find copies
whatever their names (--match content), keep the copies of a reference folder,
and write a plan to review and apply later (--apply). It deletes the surplus
copies, moves them to the trash or aside into a folder, replaces them by hard
links (--link), or has btrfs and XFS share their blocks in place (--reflink).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VIDIVEDO_HOME_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
include(CPack)
