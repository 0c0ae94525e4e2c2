echo one

# a comment
echo two
nosuch
echo three
