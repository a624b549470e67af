# Lets Doxygen read the headers' plain comments as documentation, without
# changing the headers: the comment block at the top of a file describes
# the file; a comment line above a declaration documents it; a comment
# after a declaration on the same line documents that member.
BEGIN { top = 1 }
top && /^[ \t]*\/\/ ?/ {
    sub(/^[ \t]*\/\/ ?/, "")
    print (started ? "/// " : "/// @file\n/// ") $0
    started = 1
    next
}
{ top = 0 }
/^[ \t]*\/\/[^\/]/ || /^[ \t]*\/\/$/ { sub(/\/\//, "///"); print; next }
/;[ \t]+\/\/ / && !/"[^"]*\/\// { sub(/;[ \t]+\/\/ /, "; ///< "); print; next }
{ print }
