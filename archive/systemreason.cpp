#include "archive/systemreason.h"

#include <cerrno>
#include <cstring>

namespace quill::archive
{

std::string SystemReason(int error)
{
    switch (error) {
    case ENOSPC:
        return "disque plein";
    case EDQUOT:
        return "quota de disque dépassé";
    case EACCES:
    case EPERM:
        return "permission refusée";
    case EROFS:
        return "support en lecture seule";
    case EIO:
        return "erreur d'entrée/sortie";
    case ENAMETOOLONG:
        return "nom trop long";
    case EFBIG:
        return "fichier trop grand";
    case ENOENT:
        return "fichier ou dossier introuvable";
    case EMFILE:
    case ENFILE:
        return "trop de fichiers ouverts";
    case 0:
        return "erreur inconnue";
    default:
        return std::strerror(error);
    }
}

} // namespace quill::archive
