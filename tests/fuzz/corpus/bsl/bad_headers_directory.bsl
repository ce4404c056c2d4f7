t
s
1 1 1 0 0 0 0 0 0 0
sub

--BINARY--
