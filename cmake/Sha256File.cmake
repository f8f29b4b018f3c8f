# cmake -DINPUT=<file> -DOUTPUT=<file> -P Sha256File.cmake
# Writes the lower-case hex SHA-256 of INPUT to OUTPUT (no line break).
file(SHA256 ${INPUT} digest)
file(WRITE ${OUTPUT} "${digest}")
