#include "sitio.h"

#include "archivos.h"
#include "casos.h"
#include "comun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The user's ids from /etc/passwd: the benchmark is linked statically, and
// a static getpwnam would need the C library's shared modules.
bool cuenta(const std::string &nombre, uid_t *uid, gid_t *gid) {
    std::string todo = "\n" + (existe("/etc/passwd") ? lee_archivo("/etc/passwd") : "");
    std::size_t p = todo.find("\n" + nombre + ":");
    if (p == std::string::npos) {
        return false;
    }
    // name:password:uid:gid:...
    const char *contrasena = todo.c_str() + p + 1 + nombre.size() + 1;
    const char *dos_puntos = std::strchr(contrasena, ':');
    if (dos_puntos == nullptr) {
        return false;
    }
    char *fin = nullptr;
    unsigned long u = std::strtoul(dos_puntos + 1, &fin, 10);
    if (*fin != ':') {
        return false;
    }
    unsigned long g = std::strtoul(fin + 1, &fin, 10);
    if (*fin != ':') {
        return false;
    }
    *uid = static_cast<uid_t>(u);
    *gid = static_cast<gid_t>(g);
    return true;
}

void hazte(uid_t uid, gid_t gid) {
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        _exit(126);
    }
}

// Whether the user may reach the site, run the programs of the sets (their
// floors, in the same directories, stand for them) and reach the data
// directory, which is then given to them: tried in a child that becomes
// them.
bool alcanza(uid_t uid, gid_t gid, const Sitio &s, const Opciones &op) {
    std::vector<std::string> programas;
    for (const Conjunto *c : {&op.musl, &op.glibc}) {
        if (c->construido()) {
            programas.push_back(c->ruta("suelo"));
        }
    }
    std::string arriba = op.datos.substr(0, op.datos.rfind('/'));
    pid_t pid = fork();
    if (pid == 0) {
        hazte(uid, gid);
        bool bien = access(s.www.c_str(), X_OK) == 0 && access(arriba.c_str(), X_OK) == 0;
        for (const std::string &p : programas) {
            bien = bien && access(p.c_str(), X_OK) == 0;
        }
        _exit(bien ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The data directory and what it holds to the user: a store program may only
// replace a data file it may write.
void cede_datos(const Sitio &s, const std::string &datos) {
    if (chown(datos.c_str(), s.uid, s.gid) != 0) {
        muere("cannot give %s to %s", datos.c_str(), s.usuario.c_str());
    }
    DIR *d = opendir(datos.c_str());
    if (d == nullptr) {
        muere("cannot read %s", datos.c_str());
    }
    while (dirent *e = readdir(d)) {
        std::string ruta = datos + "/" + e->d_name;
        if (e->d_name[0] != '.' && chown(ruta.c_str(), s.uid, s.gid) != 0) {
            muere("cannot give %s to %s", ruta.c_str(), s.usuario.c_str());
        }
    }
    closedir(d);
}

void enlaza(const std::string &destino, const std::string &ruta) {
    unlink(ruta.c_str());
    if (symlink(destino.c_str(), ruta.c_str()) != 0) {
        muere("cannot link %s", ruta.c_str());
    }
}

// The programs that are built and both floors of a set, under cgi-bin with
// the prefix before their names.
void sirve_conjunto(const Conjunto &c, const std::string &cgi_bin, const std::string &prefijo) {
    for (const char *p : programas_todos) {
        if (es_ejecutable(c.ruta(p))) {
            enlaza(c.ruta(p), cgi_bin + "/" + prefijo + p);
        }
    }
    for (Suelo suelo : {Suelo::arranque, Suelo::almacen}) {
        enlaza(c.ruta(nombre_suelo(suelo)), cgi_bin + "/" + prefijo + nombre_suelo(suelo));
    }
}

} // namespace

Sitio prepara_sitio(const Opciones &op) {
    Sitio s;
    s.dir = op.temporal + "/servidor";
    s.www = s.dir + "/www";
    crea_directorio(s.www + "/cgi-bin");
    crea_directorio(s.www + "/estatico");
    sirve_conjunto(op.principal(), s.www + "/cgi-bin", "");
    if (op.al_lado() != nullptr) {
        sirve_conjunto(*op.al_lado(), s.www + "/cgi-bin", prefijo_glibc);
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() == 0 && cuenta("www-data", &uid, &gid) && alcanza(uid, gid, s, op)) {
        s.usuario = "www-data";
        s.uid = uid;
        s.gid = gid;
        cede_datos(s, op.datos);
    } else if (geteuid() == 0) {
        std::fprintf(stderr, "banco: www-data cannot reach the programs; the servers run them "
                             "as root\n");
    }
    return s;
}

std::string directorio_del_usuario(const Sitio &s, const std::string &nombre) {
    std::string ruta = s.dir + "/" + nombre;
    crea_directorio(ruta);
    if (!s.usuario.empty() && chown(ruta.c_str(), s.uid, s.gid) != 0) {
        muere("cannot give %s to %s", ruta.c_str(), s.usuario.c_str());
    }
    return ruta;
}

std::function<void()> como_usuario(const Sitio &s) {
    if (s.usuario.empty()) {
        return nullptr;
    }
    uid_t uid = s.uid;
    gid_t gid = s.gid;
    return [uid, gid] { hazte(uid, gid); };
}
