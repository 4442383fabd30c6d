// Confinement. Before a program looks at anything of its request, it takes
// away from itself every right the request cannot need: should a fault in
// its parsing ever let a request steer it, it reaches its own page and
// files and nothing else of what the server's user may read, write, run,
// connect to or signal.
#pragma once

// What a program may still reach of the file system once confined.
enum class alcance {
    nada,     // no file at all
    almacen,  // a store: its data file's replacement, in the data directory
    apartado, // the dump: the file it holds a body in, in TMPDIR when private
};

// Called once descriptors 0 to 2 are sure to be open (prepara_proceso):
// closes every descriptor above them (any a server or its parent left
// open), sets no_new_privs and restricts the process for the rest of its
// run with the newest Landlock the kernel has: no file anywhere but beneath
// dir, there only with the rights a needs, nothing executed and, where the
// kernel can, no TCP or UDP, no Unix socket outside the process, no signal
// to another process. dir is the data directory for a store (null: none
// usable was given) and TMPDIR's value for the dump (null: unset), both
// from lee_ajustes, read before anything of the request is. On a kernel with less, or
// with none, the program carries on with what it has: no client sees a
// difference.
void confina(alcance a, const char *dir);
