// The response frame every page shares: the header, and the tail every page
// ends with.
#pragma once

// "Content-Type:text/html" and the empty line that ends the header: every
// answer is an ordinary page, failures included, but for one.
inline constexpr char cabecera_cgi[] = "Content-Type:text/html\n\n";

// The header of a store that could not store: the status first, so that a
// balancer in front of several hosts, a client and an access log can tell a
// failing host from a working one. The page after it is the same.
inline constexpr char cabecera_no_disponible[] = "Status: 503 Service Unavailable\n"
                                                 "Content-Type:text/html\n\n";

// The tail every page ends with: "</body>" and "</html>", each a line.
inline constexpr char pie_html[] = "</body>\n</html>\n";

// True when the request (its method, metodo, or null) is a HEAD, whose
// answer is the header alone: no page and nothing stored.
bool solo_cabecera(const char *metodo);

// What every program does first, before it looks at the request. Makes sure
// descriptors 0, 1 and 2 are open, on /dev/null where they are not, so that
// no file the program opens later can land on one of them and receive the
// page. Ignores SIGPIPE and SIGXFSZ: a write to an output that was closed,
// or past a file-size limit, then fails like any other write, and the
// program ends as it does on a failed write (the exit status, and a store's
// line), rather than being killed halfway.
void prepara_proceso();
