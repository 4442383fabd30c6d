// Replacing a data file whole or not at all. The new content goes to a
// temporary file beside it, which is synced and then renamed over it, so that
// a reader, an overlapping request or a crash only ever sees one request's
// complete content.
#pragma once

#include <stdio.h>

struct reemplazo {
    const char *dir;  // the data directory, synced after the rename
    const char *ruta; // the data file
    char temporal[4096];
};

// Creates the temporary file and returns a stream on it, or null when the
// data file may not be written or the temporary file cannot be created;
// nothing is left behind then.
FILE *abre_reemplazo(reemplazo *r);

// Flushes, syncs and closes fout, gives the temporary file the mode of the
// file it replaces and renames it over the data file. Returns false on any
// failure; the temporary file is then removed and, unless the failure was
// the final sync of the directory, the data file is as it was.
bool cierra_reemplazo(reemplazo *r, FILE *fout);
