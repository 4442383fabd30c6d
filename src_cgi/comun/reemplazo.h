// Replacing a data file whole or not at all. The new content is written to a
// file of its own in the data directory, synced, and only then put in the
// data file's place by a rename, so that a reader, an overlapping request or
// a crash only ever sees one request's complete content. No lock is taken:
// overlapping stores each have a file of their own, and the last rename
// wins. A failure is reported to the caller and, as one line on standard
// error (which the server keeps in its error log), to the administrator:
//
//   <program>: <data file>: <step>: <reason>
//
// When a step fails, the name the new content had is removed first; one
// that cannot be removed is named after the reason, so that the
// administrator knows what to delete:
//
//   <program>: <data file>: <step>: <reason>; not removed: <name>: <reason>
//
// The new content's file is unnamed where the file system has such files,
// and gets a name only to be renamed at once; elsewhere it is named from the
// start. Either name is ".formularios-" and 16 characters of [0-9a-z], which
// nothing but these programs makes; a store killed while such a name stands
// leaves that one file behind. The first store in each ten minutes of the
// file system's clock removes those that are ten minutes older than the
// file it has just written, so that no other store reads the directory.
#pragma once

#include "salida.h"

struct reemplazo {
    const char *programa; // names the program in the line on standard error
    const char *dir;      // the data directory; null: none usable was given
    const char *nombre;   // the data file, in dir
    int dirfd = -1;
    int fd = -1;             // the new content's file, once made
    bool sin_nombre = false; // it is unnamed
    bool nombrado = false;   // temporal may name it in dir, until renamed or removed
    int resto = 0;           // why temporal could not be removed; 0: it was, or never made
    char temporal[32] = {};
};

// Checks that the data file may be replaced: the data directory opens and
// the data file, when there is one, may be written. Nothing is made yet, so
// that a store can look before it reads its body. Returns false, with the
// line on standard error, when it may not.
bool prepara_reemplazo(reemplazo *r);

// Makes the file for the new content, r->fd, first preparing as above when
// that was not done; the record goes to it through a salida of its own.
// Returns false,
// with the line, and nothing left behind, when it cannot. From here on a
// file-size limit is an ordinary write failure rather than a signal that
// kills the program.
bool abre_reemplazo(reemplazo *r);

// Writes what the salida on r->fd holds, syncs the file, gives it the mode of
// the file it replaces and puts it in the data file's place; the first store
// of each ten minutes then removes the abandoned files of earlier ones.
// Returns false on any failure; the new content is then discarded and,
// unless the failure was the final sync of the directory, the data file is
// as it was.
bool cierra_reemplazo(reemplazo *r, salida *s);

// Discards the new content unwritten, or lets go of the directory when no
// file was made: the data file stays as it was.
void descarta_reemplazo(reemplazo *r);
