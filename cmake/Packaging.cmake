# `cpack -G DEB` in a build folder makes the Debian package of the installed program.
# Library dependencies are read from the binary by dpkg-shlibdeps (dpkg-dev, file).

set(CPACK_PACKAGE_NAME quendry)
set(CPACK_PACKAGE_VENDOR "Quendry maintainers")
set(CPACK_PACKAGE_CONTACT "Quendry maintainers <maintainers@users.noreply.c-seed-800d636c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every user and group account of a computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Quendry shows who has an account on the computer it runs on: every user, every
local group and every directory (global) group, one row each, with name, domain,
SID, SID type, last logon, logon count, memberships, full name and comment. Any
column sorts, and the table saves as semicolon-separated text. Without a display
it writes the table as semicolon-separated text, CSV or JSON for scripts; it can
also list the accounts of an Active Directory domain over LDAP.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

include(CPack)
