// HTML help files: parser and page layout.
#ifndef OPZZ_HTML_H
#define OPZZ_HTML_H

#include <cstddef>
#include <cstdio>

// ==== HTML parser ====

// (end of HTML parser)


// ==== Help page layout ====

// (end of Help page layout)


#endif // OPZZ_HTML_H
