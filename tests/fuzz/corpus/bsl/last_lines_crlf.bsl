t
s
2 2 1 0 0 0 0 0 0 0
a.binjunk

--BINARY--
