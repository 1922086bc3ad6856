/*
    Put in front of libjpeg's own jpeglib.h for the Windows build. The toolkit includes
    jpeglib.h inside a namespace of its own after <windows.h>, and then names that namespace's
    `boolean`. libjpeg's Windows configuration defines `boolean` (as unsigned char, the type the
    library was built with) only when <windows.h> has not already defined it globally, so after
    <windows.h> the namespace would have none. This defines the same type in the includer's
    namespace and tells libjpeg it exists.
*/
#if defined(_WIN32) && defined(__RPCNDR_H__) && ! defined(HAVE_BOOLEAN)
typedef unsigned char boolean;
#define HAVE_BOOLEAN
#endif
#include_next <jpeglib.h>
