# The daemon's sources, its entry point aside, listed once, relative to the
# top of the tree: the build (CMakeLists.txt) and the fuzz build
# (fuzz/CMakeLists.txt) both take them from here. Adding a file is a decision
# that shows in review; nothing is built because a glob found it. The AirClick
# driver is built and tested although the registry does not list it: listing
# it there is all that activating it takes.
set(VEXO_VLIBC_SOURCES src/vlibc/audioconf.cpp src/vlibc/vlibc.cpp)
set(VEXO_CORE_SOURCES
  src/common/actions.cpp src/common/log.cpp src/common/log_repeat.cpp src/common/socket.cpp
  src/drivers/hiddev.cpp src/drivers/hw_airclick.cpp src/drivers/hw_raytac.cpp src/drivers/hw_vexoctrl.cpp
  src/audioctl/ctrl.cpp src/audioctl/playlist.cpp
  src/vexorcd/detach.cpp src/vexorcd/dispatch.cpp src/vexorcd/registry.cpp src/vexorcd/vexorcd.cpp)
