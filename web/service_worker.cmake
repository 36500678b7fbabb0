# Writes the page's service worker (cmake -P): the list of the page's files
# and a version made of their contents, so that a build that changes any of
# them is a new version.
#   -D PAGE_DIR=... -D FILES=a,b,... -D TEMPLATE=sw.js.in -D OUTPUT=sw.js
string(REPLACE "," ";" FILES "${FILES}")
set(hashes "")
set(VGA_PAGE_FILE_LIST "")
foreach(file IN LISTS FILES)
  file(SHA256 ${PAGE_DIR}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  string(APPEND VGA_PAGE_FILE_LIST "  '${file}',\n")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 VGA_PAGE_VERSION)
configure_file(${TEMPLATE} ${OUTPUT}.part @ONLY)
file(RENAME ${OUTPUT}.part ${OUTPUT})
