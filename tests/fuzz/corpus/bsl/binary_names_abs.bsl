t
s
2 2 1 0 0 0 0 0 0 0
/here.bin

--BINARY--
