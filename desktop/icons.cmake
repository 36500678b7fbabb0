# Icons from the programs' pictures (640 x 480, in docs/), at the hicolor
# theme's sizes, with ImageMagick: the middle square of a picture, or for
# the whole sequence the nine middle squares three by three, scaled down.
# No program runs, so a cross-build makes them the same way.
#   cmake -DCONVERT=... -DOUT=DIR -DNAME=ICON -DSIZES="16;..." -DPICTURES="a.png;..." -P icons.cmake
# The square leaves out the frame and the title along the picture's edges.
set(middle -gravity center -crop 440x440+0+0 +repage)
list(LENGTH PICTURES count)
if(count EQUAL 1)
  set(square ${PICTURES} ${middle})
else()
  set(square)
  foreach(row 0 3 6)
    set(parts)
    foreach(column 0 1 2)
      math(EXPR i "${row} + ${column}")
      list(GET PICTURES ${i} picture)
      list(APPEND parts "(" ${picture} ${middle} ")")
    endforeach()
    list(APPEND square "(" ${parts} +append ")")
  endforeach()
  list(APPEND square -append)
endif()
foreach(size IN LISTS SIZES)
  file(MAKE_DIRECTORY ${OUT}/${size}x${size}/apps)
  # No time or date chunks: the same pictures make the same files.
  execute_process(
    COMMAND ${CONVERT} ${square} -filter Box -resize ${size}x${size}! -strip -define png:exclude-chunks=date,time
            PNG32:${OUT}/${size}x${size}/apps/${NAME}.png
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CONVERT} could not make the icon ${NAME} of ${size} pixels: ${error}")
  endif()
endforeach()
