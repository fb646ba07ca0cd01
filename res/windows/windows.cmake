# The Windows program: one statically linked file with the windows platform
# and style plugins inside, a window program (no console of its own), with
# its icon, version information and manifest.
qt_import_plugins(korvanta INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin)
set_target_properties(korvanta PROPERTIES WIN32_EXECUTABLE ON)
set(kv_winres ${CMAKE_SOURCE_DIR}/res/windows)
target_sources(korvanta PRIVATE ${kv_winres}/korvanta.rc)
set_source_files_properties(${kv_winres}/korvanta.rc PROPERTIES
  COMPILE_DEFINITIONS "KV_VERSION_RC=${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0;KV_VERSION_STR=${PROJECT_VERSION}"
  OBJECT_DEPENDS "${kv_winres}/korvanta.ico;${kv_winres}/korvanta.manifest")
target_link_options(korvanta PRIVATE -s)
