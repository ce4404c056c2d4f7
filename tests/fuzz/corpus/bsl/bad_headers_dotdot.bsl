t
s
4 4 1 0 0 0 0 0 0 0
sub/../ok.bin

--BINARY--
