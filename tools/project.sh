# What ./demo and the tools beside it read from the project without a build:
# the programs' table and the version. Sourced, with $root the project's top.

# The programs, in order, from the one table the build reads too: its lines
# are vga_program(NAME LIBRARY "what it draws" "title").
program_table() {
  sed -n 's/^vga_program(\([a-z0-9]*\) *\([a-z_]*\) *"\([^"]*\)" *"\([^"]*\)")$/\1\t\2\t\3\t\4/p' "$root/programs.cmake"
}

# Why SCALE is no picture scale as VGA_SNAPSHOT_SCALE takes it (a whole
# number from 1 to 8), on one line; nothing for a good one.
picture_scale_refusal() { # SCALE
  if ! [[ $1 =~ ^0*[1-8]$ ]]; then
    # %q: shell quoting, so the line stays one line whatever was typed.
    printf 'bad scale %q for the gallery: allowed is a whole number from 1 to 8' "$1"
  fi
}

# The project's version, as project() in CMakeLists.txt gives it.
project_version() {
  sed -n 's/^project([A-Za-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}
