# The web build's toolchain: Debian's Emscripten, set up to work with this
# machine's node. Its own toolchain file does the work; this one only sets
# what the package leaves to the user.

# Node runs Emscripten's JavaScript optimiser at link time, which needs the
# acorn parser from Debian's shared node modules, and runs anything the build
# executes for the target (nothing today). Node 20 refuses the thread flag
# emcmake adds, and its built-in fetch would shadow Emscripten's own.
set(VGA_NODE_MODULES /usr/share/nodejs CACHE PATH "Where Debian keeps node modules (acorn, for Emscripten's optimiser)")
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/node --no-experimental-fetch CACHE STRING "How to run a program built for the web")
endif()
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${VGA_NODE_MODULES})

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
