# The Windows program: one statically linked file with the windows style and
# platform plugins inside, a window program (no console of its own), its
# icon, version and manifest.
qt_import_plugins(korvanta INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin)
set_target_properties(korvanta PROPERTIES WIN32_EXECUTABLE ON)
