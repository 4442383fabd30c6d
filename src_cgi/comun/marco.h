// The response frame every page shares: the header, and the tail every page
// ends with.
#pragma once

// Writes "Content-Type:text/html" and the empty line that ends the header.
// No status header: every answer, failures included, is an ordinary page.
void cabecera();

// True when the request is a HEAD, whose answer is the header alone: no page,
// nothing stored, standard input unread.
bool solo_cabecera();

// Writes the tail every page ends with: "</body>" and "</html>", each a line.
void pie();

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are
// not, so that no file the program opens later can land on one of them and
// receive the page.
void asegura_descriptores();
