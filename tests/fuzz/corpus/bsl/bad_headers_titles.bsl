t
s

--BINARY--
