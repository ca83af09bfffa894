// The platform's truth values for BOOL results. Macros, as the platform defines them, and
// only when no other header has defined them already.
#pragma once

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
