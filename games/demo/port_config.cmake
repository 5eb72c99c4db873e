# Writes the demo's disc configuration (IN) to OUT with its disc named by absolute path (DISC),
# so that it can live beside the program.
file(READ ${IN} text)
string(REPLACE "image = \"disc/" "image = \"${DISC}/" text "${text}")
file(WRITE ${OUT} "${text}")
