# Run by CPack on the staged files of the packages, before it packs them:
# the programs move from the install's bin folder to Debian's folder for
# games, which is as deep below the prefix, so their run path still finds
# the window module.
set(staged ${CPACK_TEMPORARY_DIRECTORY}/programs${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${staged}/${CPACK_VGA_PROGRAMS_FROM})
  message(FATAL_ERROR "no programs staged in ${staged}/${CPACK_VGA_PROGRAMS_FROM}")
endif()
file(RENAME ${staged}/${CPACK_VGA_PROGRAMS_FROM} ${staged}/${CPACK_VGA_PROGRAMS_TO})
