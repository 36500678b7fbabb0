# The programs, in the order the demonstration runs them: the name (also its
# folder), the run-time library it links, what it draws, and the title it
# writes on the screen. The build, the tests and ./demo all read this table.
#
#           name       run-time library  what it draws                                   title
vga_program(chaostri   c_runtime         "the Sierpinski triangle by the chaos game"     "Sierpinski-Dreieck mittels Chaos-Spiel")
vga_program(pentifs    c_runtime         "the Dürer pentagon by five affine maps"        "Dürer-Fünfeck mittels IFS")
vga_program(intermit   c_runtime         "intermittent bursts of the Lorenz system"     "Intermittenz bei Lorenz-Trajektoren")
vga_program(lbush      console_runtime   "a bush grown by a Lindenmayer system"          "Diruv nach Lindenmayer")
vga_program(cellrule   console_runtime   "a cellular automaton of the rule you type"     "")
vga_program(trigmap    c_runtime         "the parameter plane of z -> pi sin z + c"      "")
vga_program(fern3d     console_runtime   "a fern in three dimensions, seen four ways"    "3D-Farn")
vga_program(invifs     console_runtime   "the attractor of six affine maps"              "IFS mit Kreisinversion")
vga_program(attract3d  screen_mode       "the Rössler attractor in three dimensions"     "Rössler-Attraktor 3D")
