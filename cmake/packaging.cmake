# What a user downloads, made by the target `packages` into
# <build>/packages/ (scripts/package.sh builds it on both presets):
#   Linux:   vorlix-zive_<version>_<arch>.deb, VORLIX-Zive-<version>-linux-x86_64.tar.gz
#   Windows: VORLIX-Zive-<version>-win64-setup.exe (NSIS)
# Every name and every version inside comes from the project's version and
# the product's descriptor.

string(REPLACE " " "-" ZIVE_PACKAGE_STEM "${ZIVE_PRODUCT_NAME}-${ZIVE_VERSION}")
set(ZIVE_PACKAGE_DIR "${CMAKE_BINARY_DIR}/packages")
set(_packaging "${CMAKE_CURRENT_LIST_DIR}/packaging")

set(_common
  "ZIVE_PACKAGE_SOURCES=${_packaging}"
  "ZIVE_PACKAGE_OUT=${ZIVE_PACKAGE_DIR}"
  "ZIVE_CHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  "ZIVE_VERSION=${ZIVE_VERSION}"
  "ZIVE_PRODUCT=${ZIVE_PRODUCT_NAME}"
  "ZIVE_VENDOR=${ZIVE_PRODUCT_VENDOR}"
  "ZIVE_URL=${ZIVE_PRODUCT_PRODUCT_URL}"
  "ZIVE_MAKER_DOMAIN=${ZIVE_PRODUCT_MAKER_WEB_ADDRESS}"
  "ZIVE_CLAP=$<TARGET_FILE:zive_plugin>"
  "ZIVE_VST3_BUNDLE=${ZIVE_PLUGIN_VST3_BUNDLE}"
  "ZIVE_STRIP=${CMAKE_STRIP}")

if(WIN32)
  find_program(ZIVE_MAKENSIS makensis)
  set(_tools "ZIVE_MAKENSIS=${ZIVE_MAKENSIS}")
  set(_kind windows)
  set(_needs zive_plugin)
else()
  find_program(ZIVE_DPKG_DEB dpkg-deb)
  find_program(ZIVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  set(_tools "ZIVE_DPKG_DEB=${ZIVE_DPKG_DEB}" "ZIVE_DPKG_SHLIBDEPS=${ZIVE_DPKG_SHLIBDEPS}"
             "ZIVE_RENDER=$<TARGET_FILE:zive-render>" "ZIVE_LIVE=$<TARGET_FILE:zive-live>")
  set(_kind linux)
  set(_needs zive_plugin zive-render zive-live)
endif()

add_custom_target(packages
  COMMAND ${CMAKE_COMMAND} -E env ${_common} ${_tools} bash "${_packaging}/build-packages.sh" ${_kind}
  DEPENDS "${_packaging}/build-packages.sh"
  COMMENT "Packages of ${ZIVE_PRODUCT_NAME} ${ZIVE_VERSION} into ${ZIVE_PACKAGE_DIR}"
  VERBATIM)
add_dependencies(packages ${_needs})
