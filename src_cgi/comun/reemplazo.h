// Replacing a data file whole or not at all. The new content is written to a
// file of its own in the data directory, synced, and only then put in the
// data file's place by a rename, so that a reader, an overlapping request or
// a crash only ever sees one request's complete content. A failure is
// reported to the caller and, as one line on standard error (which the
// server keeps in its error log), to the administrator:
//
//   <program>: <data file>: <step>: <reason>
#pragma once

#include <stdio.h>

// The data directory: valor, the value of FORMULARIOS_DATOS (null when it is
// unset), when it is an absolute path, else compilado, the one the program
// was built with. A value that is set but not absolute, the empty one
// included, gives null: the store then fails with its line rather than write
// where nobody meant it to.
const char *directorio_datos(const char *valor, const char *compilado);

struct reemplazo {
    const char *programa; // names the program in the line on standard error
    const char *dir;      // the data directory; null: none usable was given
    const char *nombre;   // the data file, in dir
    int dirfd = -1;
    // Where the file system has them, the new content is an unnamed file
    // that gets a name only once whole and synced, so that a store killed
    // before then leaves nothing behind. Elsewhere it is a named file,
    // temporal, which a later store removes once it is old.
    bool sin_nombre = false;
    char temporal[4096] = {};
};

// Opens the file for the new content and returns a stream on it, or null
// when there is no data directory, the data file may not be written or no such file can be made;
// nothing is left behind then. From here on a file-size limit is an ordinary write failure rather
// than a signal that kills the program.
FILE *abre_reemplazo(reemplazo *r);

// Flushes and syncs fout, gives it the mode of the file it replaces and puts
// it in the data file's place. Returns false on any failure; the new content
// is then discarded and, unless the failure was the final sync of the
// directory, the data file is as it was.
bool cierra_reemplazo(reemplazo *r, FILE *fout);

// Discards the new content unwritten: the data file stays as it was.
void descarta_reemplazo(reemplazo *r, FILE *fout);
