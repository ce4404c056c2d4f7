t
s
4 4
--BINARY--
