only one

--BINARY--
