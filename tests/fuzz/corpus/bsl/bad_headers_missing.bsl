t
s
4 4 1 0 0 0 0 0 0 0
nothere.bin

--BINARY--
