# What `cmake --install` puts where (XDG layout under CMAKE_INSTALL_PREFIX).
