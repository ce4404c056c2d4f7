
--BINARY--
