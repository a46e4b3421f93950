// Setup messages: the installer's numbered texts in six languages, chosen by LANG.
#include "setup/setup.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

// Texts are printf formats where the installer fills them in: every translation carries the
// conversions of the English text, in the same order. Entries 15 and 16 are script lines and
// 57 is empty, the same in every language.
const char *const NLS_ENGLISH[NLS_SETUP_COUNT] = {
    /*  0 */ "~e Exit Help",
    /*  1 */ "~c Contents",
    /*  2 */ "~b Back",
    /*  3 */ "ERROR: couldn't open %s",
    /*  4 */ "Unable to eject diskette.\nPlease exit out of any other application (filemanager, shell) that may be using the floppy drive. and press enter\n",
    /*  5 */ "Unable to detect the diskette.\n",
    /*  6 */ "Please insert install diskette %i and press enter",
    /*  7 */ "\nEnter the new installation directory [%s]: ",
    /*  8 */ "Do you want to use %s",
    /*  9 */ "Do you want to return to Setup Menu",
    /* 10 */ "This entry must be a full path to the installation directory.\n",
    /* 11 */ "You must specify an installation directory which will be used",
    /* 12 */ "to install the Orvan directory along with its support files and",
    /* 13 */ "directories. This utility will create the install directory",
    /* 14 */ "if it doesn't already exist.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "to create the installation site. This utility will create the",
    /* 18 */ "install directory if it doesn't already exist.",
    /* 19 */ "ERROR: can't locate install diskette 0\n",
    /* 20 */ "\nWarning defining another installation directory will invalidate any defined print queues [%s]\n ",
    /* 21 */ "can't open file, %sInstall/disks",
    /* 22 */ "\nCreating diskette %i ",
    /* 23 */ "\nPlease insert DOS formatted diskette (%i) and press enter",
    /* 24 */ "can't open file, /floppy/floppy0/disks\n",
    /* 25 */ "Please insert install diskette %i and press enter\n",
    /* 26 */ "can't open file, %s/disks\n",
    /* 27 */ "\nImplementing configuration\n",
    /* 28 */ "stop all",
    /* 29 */ "\nUnable to locate device /dev/%s \n",
    /* 30 */ "Enter the client's name before registering it.\nPress <Return> to continue",
    /* 31 */ "\nStarting Orvan print daemon.\n",
    /* 32 */ "\nStopping Orvan print daemon.\n",
    /* 33 */ "\nRemoving Existing Printers \n",
    /* 34 */ "Enter the name of the printer to remove: ",
    /* 35 */ "%s is logged in\nYou must become root to run %s\n",
    /* 36 */ "\nPress <Return> to continue. ",
    /* 37 */ "\nEnter the name of the printer to remove: ",
    /* 38 */ "%s has been saved. Do want to update it",
    /* 39 */ "                  offset_files size total will be used to reduce disk1 file. \n",
    /* 40 */ "_disabled,_enabled",
    /* 41 */ "_No,_Yes",
    /* 42 */ "\nExisting installation directory [%s]\n ",
    /* 43 */ "Existing printer list:\n ",
    /* 44 */ "Saved printer list:\n",
    /* 45 */ "none,GUI,TTY",
    /* 46 */ "_workstation to printer,_workstation to print server,_print server to printer",
    /* 47 */ "_TCP/IP,_local device",
    /* 48 */ "_default features,_custom feature selection",
    /* 49 */ "There isn't enough space in %s to perform the installation activities. The temporary work area should be at least %.0f KiB. Restart the installation procedure using a work area that has enough space. \nie: 1. Use /new_work_area_path in place of /tmp\n    2. Run `setup /new_work_area_path`\n",
    /* 50 */ "_none,    ,_TTY",
    /* 51 */ "\nUnable to locate ppd files ppd/* \n",
    /* 52 */ "Please insert install diskette %i\n",
    /* 53 */ "Please insert DOS formatted diskette (%i)\n",
    /* 54 */ "The following packages must be removed to insure proper installation:\n %s\nDo want to continue with the upgrade",
    /* 55 */ "There isn't enough space in %s to perform the installation activities. The install area should be at least %.0f KiB. Restart the installation procedure using an install area that has enough space. \nie: 1. Use /new_install_path in place of the default location\n    2. Run 'setup install /new_install_path'\n",
    /* 56 */ "There isn't enough space to perform the installation activities. As you are using a working directory, %s on the same partition as the install directory you have selected, %s this install requires %.0f KiB free. Please re-run the install specifing a different location for a working directory or install directory. Please see the readme if you need help with the syntax.",
    /* 57 */ "",
    /* 58 */ "setup: ERROR",
    /* 59 */ "killed OPrintD %s\n",
    /* 60 */ "failed ts get version",
    /* 61 */ "\nERROR: You are trying to load the wrong version of the Vellora Services for Unix Systems software to this machine.\n",
    /* 62 */ "\nIf you currently have %s printer software installed that uses OPrintD\nprint daemon, you must delete all your %s print queues prior to installing\nthis package.\n\nNOTE: OPrintD is located in <install directory>/%s/%s\n",
    /* 63 */ "\nDo You want to continue with the installation? [yn] ",
    /* 64 */ "Reading diskette %i\n",
    /* 65 */ "Could not determine how much space needed for install, missing isize.\n",
    /* 66 */ "\nThe following processes are running.\nThe installer can not continue until these terminate:\n",
    /* 67 */ "Would you like to:\n",
    /* 68 */ "1.  Wait 30 seconds for these processes to terminate\n",
    /* 69 */ "2.  Quit the installation\n",
    /* 70 */ "\nEnter a selection:  ",
    /* 71 */ nullptr,
};

// Entries are found by position alone; the numbers in the comments are only for the reader. Text
// 21 must be the 22nd initializer here as in NLS_ENGLISH, so a new message has to be added at the
// same place in all six tables. Texts 8, 9, 38 and 54 open with an inverted question mark but have
// no closing one, because the English texts also end without it; texts 63 and 67 carry both. Entry
// 71 is null, so the last usable number is 70.
const char *const NLS_SPANISH[NLS_SETUP_COUNT] = {
    /*  0 */ "~s Salir de la ayuda",
    /*  1 */ "~c Contenido",
    /*  2 */ "~v Volver",
    /*  3 */ "ERROR: no se pudo abrir %s",
    /*  4 */ "No se puede expulsar el disquete.\nCierre cualquier otra aplicación (gestor de archivos, shell) que pueda estar usando la disquetera y pulse Intro\n",
    /*  5 */ "No se detecta el disquete.\n",
    /*  6 */ "Inserte el disquete de instalación %i y pulse Intro",
    /*  7 */ "\nIntroduzca el nuevo directorio de instalación [%s]: ",
    /*  8 */ "¿Desea utilizar %s",
    /*  9 */ "¿Desea volver al menú de instalación",
    /* 10 */ "Esta entrada debe ser la ruta completa del directorio de instalación.\n",
    /* 11 */ "Debe indicar el directorio de instalación que se utilizará",
    /* 12 */ "para instalar el directorio Orvan junto con sus archivos y",
    /* 13 */ "directorios de soporte. Esta utilidad creará el directorio de",
    /* 14 */ "instalación si todavía no existe.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "para crear el sitio de instalación. Esta utilidad creará el",
    /* 18 */ "directorio de instalación si todavía no existe.",
    /* 19 */ "ERROR: no se encuentra el disquete de instalación 0\n",
    /* 20 */ "\nAviso: si define otro directorio de instalación, dejarán de ser válidas todas las colas de impresión definidas [%s]\n ",
    /* 21 */ "no se puede abrir el archivo %sInstall/disks",
    /* 22 */ "\nCreando el disquete %i ",
    /* 23 */ "\nInserte un disquete con formato DOS (%i) y pulse Intro",
    /* 24 */ "no se puede abrir el archivo /floppy/floppy0/disks\n",
    /* 25 */ "Inserte el disquete de instalación %i y pulse Intro\n",
    /* 26 */ "no se puede abrir el archivo %s/disks\n",
    /* 27 */ "\nAplicando la configuración\n",
    /* 28 */ "detener todo",
    /* 29 */ "\nNo se encuentra el dispositivo /dev/%s \n",
    /* 30 */ "Introduzca el nombre del cliente antes de registrarlo.\nPulse <Intro> para continuar",
    /* 31 */ "\nIniciando el servicio de impresión de Orvan.\n",
    /* 32 */ "\nDeteniendo el servicio de impresión de Orvan.\n",
    /* 33 */ "\nEliminando las impresoras existentes \n",
    /* 34 */ "Introduzca el nombre de la impresora que desea eliminar: ",
    /* 35 */ "%s ha iniciado sesión\nDebe ser root para ejecutar %s\n",
    /* 36 */ "\nPulse <Intro> para continuar. ",
    /* 37 */ "\nIntroduzca el nombre de la impresora que desea eliminar: ",
    /* 38 */ "%s se ha guardado. ¿Desea actualizarlo",
    /* 39 */ "                  el tamaño total de offset_files se usará para reducir el archivo disk1. \n",
    /* 40 */ "_desactivado,_activado",
    /* 41 */ "_No,_Sí",
    /* 42 */ "\nDirectorio de instalación existente [%s]\n ",
    /* 43 */ "Lista de impresoras existentes:\n ",
    /* 44 */ "Lista de impresoras guardadas:\n",
    /* 45 */ "ninguna,GUI,TTY",
    /* 46 */ "_estación de trabajo a impresora,_estación de trabajo a servidor de impresión,_servidor de impresión a impresora",
    /* 47 */ "_TCP/IP,_dispositivo local",
    /* 48 */ "_funciones predeterminadas,_selección personalizada de funciones",
    /* 49 */ "No hay espacio suficiente en %s para realizar la instalación. El área de trabajo temporal debe tener al menos %.0f KiB. Vuelva a iniciar la instalación con un área de trabajo que tenga espacio suficiente. \np. ej.: 1. Use /nueva_ruta_de_trabajo en lugar de /tmp\n    2. Ejecute `setup /nueva_ruta_de_trabajo`\n",
    /* 50 */ "_ninguna,    ,_TTY",
    /* 51 */ "\nNo se encuentran los archivos ppd ppd/* \n",
    /* 52 */ "Inserte el disquete de instalación %i\n",
    /* 53 */ "Inserte un disquete con formato DOS (%i)\n",
    /* 54 */ "Para garantizar una instalación correcta deben eliminarse los siguientes paquetes:\n %s\n¿Desea continuar con la actualización",
    /* 55 */ "No hay espacio suficiente en %s para realizar la instalación. El área de instalación debe tener al menos %.0f KiB. Vuelva a iniciar la instalación con un área de instalación que tenga espacio suficiente. \np. ej.: 1. Use /nueva_ruta_de_instalacion en lugar de la ubicación predeterminada\n    2. Ejecute 'setup install /nueva_ruta_de_instalacion'\n",
    /* 56 */ "No hay espacio suficiente para realizar la instalación. Como está usando un directorio de trabajo, %s, en la misma partición que el directorio de instalación elegido, %s, esta instalación necesita %.0f KiB libres. Vuelva a ejecutar la instalación indicando otra ubicación para el directorio de trabajo o para el directorio de instalación. Consulte el archivo readme si necesita ayuda con la sintaxis.",
    /* 57 */ "",
    /* 58 */ "setup: ERROR",
    /* 59 */ "OPrintD %s finalizado\n",
    /* 60 */ "no se pudo obtener la versión",
    /* 61 */ "\nERROR: Está intentando cargar en esta máquina una versión incorrecta del software Vellora Services for Unix Systems.\n",
    /* 62 */ "\nSi tiene instalado software de impresión de %s que utiliza el servicio\nde impresión OPrintD, debe eliminar todas sus colas de impresión de %s antes de instalar\neste paquete.\n\nNOTA: OPrintD se encuentra en <directorio de instalación>/%s/%s\n",
    /* 63 */ "\n¿Desea continuar con la instalación? [yn] ",
    /* 64 */ "Leyendo el disquete %i\n",
    /* 65 */ "No se pudo determinar el espacio necesario para la instalación: falta isize.\n",
    /* 66 */ "\nLos siguientes procesos están en ejecución.\nEl instalador no puede continuar hasta que terminen:\n",
    /* 67 */ "¿Qué desea hacer?\n",
    /* 68 */ "1.  Esperar 30 segundos a que terminen estos procesos\n",
    /* 69 */ "2.  Salir de la instalación\n",
    /* 70 */ "\nElija una opción:  ",
    /* 71 */ nullptr,
};

// Newlines and blanks at both ends of a text belong to the message and match the English table.
// Texts 6 and 25 hold the same sentence, but only 25 ends with a newline; texts 34 and 37 differ
// only by the newline in front of 37. Swapping such a pair changes the layout of the prompt. In
// text 35 the first %s stays the one who is logged in and the second the program to run, though
// the Italian sentence is built differently.
const char *const NLS_ITALIAN[NLS_SETUP_COUNT] = {
    /*  0 */ "~e Esci dalla guida",
    /*  1 */ "~s Sommario",
    /*  2 */ "~i Indietro",
    /*  3 */ "ERRORE: impossibile aprire %s",
    /*  4 */ "Impossibile espellere il dischetto.\nChiudere qualsiasi altra applicazione (file manager, shell) che possa utilizzare l'unità floppy e premere Invio\n",
    /*  5 */ "Impossibile rilevare il dischetto.\n",
    /*  6 */ "Inserire il dischetto di installazione %i e premere Invio",
    /*  7 */ "\nImmettere la nuova directory di installazione [%s]: ",
    /*  8 */ "Si desidera utilizzare %s",
    /*  9 */ "Si desidera tornare al menu di installazione",
    /* 10 */ "Questo valore deve essere il percorso completo della directory di installazione.\n",
    /* 11 */ "Occorre specificare una directory di installazione che verrà usata",
    /* 12 */ "per installare la directory Orvan insieme ai relativi file e",
    /* 13 */ "directory di supporto. Questa utilità creerà la directory di",
    /* 14 */ "installazione se non esiste già.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "per creare il sito di installazione. Questa utilità creerà la",
    /* 18 */ "directory di installazione se non esiste già.",
    /* 19 */ "ERRORE: impossibile trovare il dischetto di installazione 0\n",
    /* 20 */ "\nAttenzione: definendo un'altra directory di installazione tutte le code di stampa definite non saranno più valide [%s]\n ",
    /* 21 */ "impossibile aprire il file %sInstall/disks",
    /* 22 */ "\nCreazione del dischetto %i ",
    /* 23 */ "\nInserire un dischetto formattato DOS (%i) e premere Invio",
    /* 24 */ "impossibile aprire il file /floppy/floppy0/disks\n",
    /* 25 */ "Inserire il dischetto di installazione %i e premere Invio\n",
    /* 26 */ "impossibile aprire il file %s/disks\n",
    /* 27 */ "\nApplicazione della configurazione\n",
    /* 28 */ "ferma tutto",
    /* 29 */ "\nImpossibile trovare il dispositivo /dev/%s \n",
    /* 30 */ "Immettere il nome del client prima di registrarlo.\nPremere <Invio> per continuare",
    /* 31 */ "\nAvvio del daemon di stampa Orvan.\n",
    /* 32 */ "\nArresto del daemon di stampa Orvan.\n",
    /* 33 */ "\nRimozione delle stampanti esistenti \n",
    /* 34 */ "Immettere il nome della stampante da rimuovere: ",
    /* 35 */ "%s ha effettuato l'accesso\nPer eseguire %s occorre essere root\n",
    /* 36 */ "\nPremere <Invio> per continuare. ",
    /* 37 */ "\nImmettere il nome della stampante da rimuovere: ",
    /* 38 */ "%s è stato salvato. Si desidera aggiornarlo",
    /* 39 */ "                  la dimensione totale di offset_files verrà usata per ridurre il file disk1. \n",
    /* 40 */ "_disattivato,_attivato",
    /* 41 */ "_No,_Sì",
    /* 42 */ "\nDirectory di installazione esistente [%s]\n ",
    /* 43 */ "Elenco delle stampanti esistenti:\n ",
    /* 44 */ "Elenco delle stampanti salvate:\n",
    /* 45 */ "nessuna,GUI,TTY",
    /* 46 */ "_workstation verso stampante,_workstation verso server di stampa,_server di stampa verso stampante",
    /* 47 */ "_TCP/IP,_dispositivo locale",
    /* 48 */ "_funzioni predefinite,_selezione personalizzata delle funzioni",
    /* 49 */ "Spazio insufficiente in %s per eseguire l'installazione. L'area di lavoro temporanea deve disporre di almeno %.0f KiB. Riavviare la procedura di installazione usando un'area di lavoro con spazio sufficiente. \nad es.: 1. Usare /nuovo_percorso_di_lavoro al posto di /tmp\n    2. Eseguire `setup /nuovo_percorso_di_lavoro`\n",
    /* 50 */ "_nessuna,    ,_TTY",
    /* 51 */ "\nImpossibile trovare i file ppd ppd/* \n",
    /* 52 */ "Inserire il dischetto di installazione %i\n",
    /* 53 */ "Inserire un dischetto formattato DOS (%i)\n",
    /* 54 */ "Per garantire una corretta installazione è necessario rimuovere i seguenti pacchetti:\n %s\nSi desidera continuare con l'aggiornamento",
    /* 55 */ "Spazio insufficiente in %s per eseguire l'installazione. L'area di installazione deve disporre di almeno %.0f KiB. Riavviare la procedura di installazione usando un'area di installazione con spazio sufficiente. \nad es.: 1. Usare /nuovo_percorso_di_installazione al posto della posizione predefinita\n    2. Eseguire 'setup install /nuovo_percorso_di_installazione'\n",
    /* 56 */ "Spazio insufficiente per eseguire l'installazione. Poiché si sta usando una directory di lavoro, %s, sulla stessa partizione della directory di installazione scelta, %s, questa installazione richiede %.0f KiB liberi. Eseguire di nuovo l'installazione indicando un'altra posizione per la directory di lavoro o per la directory di installazione. Per informazioni sulla sintassi consultare il file readme.",
    /* 57 */ "",
    /* 58 */ "setup: ERRORE",
    /* 59 */ "OPrintD %s terminato\n",
    /* 60 */ "impossibile ottenere la versione",
    /* 61 */ "\nERRORE: si sta tentando di caricare su questo computer una versione errata del software Vellora Services for Unix Systems.\n",
    /* 62 */ "\nSe è installato un software di stampa %s che usa il daemon\ndi stampa OPrintD, occorre eliminare tutte le code di stampa %s prima di installare\nquesto pacchetto.\n\nNOTA: OPrintD si trova in <directory di installazione>/%s/%s\n",
    /* 63 */ "\nSi desidera continuare con l'installazione? [yn] ",
    /* 64 */ "Lettura del dischetto %i\n",
    /* 65 */ "Impossibile determinare lo spazio necessario per l'installazione: manca isize.\n",
    /* 66 */ "\nI seguenti processi sono in esecuzione.\nL'installazione non può proseguire finché non terminano:\n",
    /* 67 */ "Cosa si desidera fare?\n",
    /* 68 */ "1.  Attendere 30 secondi che questi processi terminino\n",
    /* 69 */ "2.  Uscire dall'installazione\n",
    /* 70 */ "\nSelezionare un'opzione:  ",
    /* 71 */ nullptr,
};

// Text 62 must keep a part in angle brackets directly followed by "/%s", here "<répertoire
// d'installation>/%s/%s". nlsSetupStrWithDir looks for exactly that shape to put the real
// directory in; the words between the brackets are free to differ by language. The brackets around
// "Entrée" in texts 30 and 36 are not followed by "/%s" and so are left as they are. The letters
// after the tilde in texts 0 to 2 (q, s, r) fit the French words and differ from each other, as
// they do in the other tables.
const char *const NLS_FRENCH[NLS_SETUP_COUNT] = {
    /*  0 */ "~q Quitter l'aide",
    /*  1 */ "~s Sommaire",
    /*  2 */ "~r Retour",
    /*  3 */ "ERREUR : impossible d'ouvrir %s",
    /*  4 */ "Impossible d'éjecter la disquette.\nQuittez toute autre application (gestionnaire de fichiers, shell) qui pourrait utiliser le lecteur de disquettes, puis appuyez sur Entrée\n",
    /*  5 */ "Impossible de détecter la disquette.\n",
    /*  6 */ "Insérez la disquette d'installation %i et appuyez sur Entrée",
    /*  7 */ "\nIndiquez le nouveau répertoire d'installation [%s] : ",
    /*  8 */ "Voulez-vous utiliser %s",
    /*  9 */ "Voulez-vous revenir au menu d'installation",
    /* 10 */ "Cette entrée doit être le chemin complet du répertoire d'installation.\n",
    /* 11 */ "Vous devez indiquer un répertoire d'installation qui servira",
    /* 12 */ "à installer le répertoire Orvan ainsi que ses fichiers et",
    /* 13 */ "répertoires annexes. Cet utilitaire créera le répertoire",
    /* 14 */ "d'installation s'il n'existe pas encore.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "à créer le site d'installation. Cet utilitaire créera le",
    /* 18 */ "répertoire d'installation s'il n'existe pas encore.",
    /* 19 */ "ERREUR : disquette d'installation 0 introuvable\n",
    /* 20 */ "\nAttention : définir un autre répertoire d'installation rendra inutilisables toutes les files d'impression définies [%s]\n ",
    /* 21 */ "impossible d'ouvrir le fichier %sInstall/disks",
    /* 22 */ "\nCréation de la disquette %i ",
    /* 23 */ "\nInsérez une disquette formatée DOS (%i) et appuyez sur Entrée",
    /* 24 */ "impossible d'ouvrir le fichier /floppy/floppy0/disks\n",
    /* 25 */ "Insérez la disquette d'installation %i et appuyez sur Entrée\n",
    /* 26 */ "impossible d'ouvrir le fichier %s/disks\n",
    /* 27 */ "\nMise en place de la configuration\n",
    /* 28 */ "tout arrêter",
    /* 29 */ "\nPériphérique /dev/%s introuvable \n",
    /* 30 */ "Indiquez le nom du client avant de l'enregistrer.\nAppuyez sur <Entrée> pour continuer",
    /* 31 */ "\nDémarrage du démon d'impression Orvan.\n",
    /* 32 */ "\nArrêt du démon d'impression Orvan.\n",
    /* 33 */ "\nSuppression des imprimantes existantes \n",
    /* 34 */ "Indiquez le nom de l'imprimante à supprimer : ",
    /* 35 */ "%s est connecté\nVous devez être root pour exécuter %s\n",
    /* 36 */ "\nAppuyez sur <Entrée> pour continuer. ",
    /* 37 */ "\nIndiquez le nom de l'imprimante à supprimer : ",
    /* 38 */ "%s a été enregistré. Voulez-vous le mettre à jour",
    /* 39 */ "                  la taille totale de offset_files servira à réduire le fichier disk1. \n",
    /* 40 */ "_désactivé,_activé",
    /* 41 */ "_Non,_Oui",
    /* 42 */ "\nRépertoire d'installation existant [%s]\n ",
    /* 43 */ "Liste des imprimantes existantes :\n ",
    /* 44 */ "Liste des imprimantes enregistrées :\n",
    /* 45 */ "aucune,GUI,TTY",
    /* 46 */ "_poste de travail vers imprimante,_poste de travail vers serveur d'impression,_serveur d'impression vers imprimante",
    /* 47 */ "_TCP/IP,_périphérique local",
    /* 48 */ "_fonctions par défaut,_choix personnalisé des fonctions",
    /* 49 */ "Il n'y a pas assez d'espace dans %s pour effectuer l'installation. La zone de travail temporaire doit disposer d'au moins %.0f Kio. Relancez l'installation avec une zone de travail disposant d'assez d'espace. \npar ex. : 1. Utilisez /nouveau_chemin_de_travail au lieu de /tmp\n    2. Lancez `setup /nouveau_chemin_de_travail`\n",
    /* 50 */ "_aucune,    ,_TTY",
    /* 51 */ "\nFichiers ppd ppd/* introuvables \n",
    /* 52 */ "Insérez la disquette d'installation %i\n",
    /* 53 */ "Insérez une disquette formatée DOS (%i)\n",
    /* 54 */ "Les paquets suivants doivent être supprimés pour garantir une installation correcte :\n %s\nVoulez-vous poursuivre la mise à jour",
    /* 55 */ "Il n'y a pas assez d'espace dans %s pour effectuer l'installation. La zone d'installation doit disposer d'au moins %.0f Kio. Relancez l'installation avec une zone d'installation disposant d'assez d'espace. \npar ex. : 1. Utilisez /nouveau_chemin_d_installation au lieu de l'emplacement par défaut\n    2. Lancez 'setup install /nouveau_chemin_d_installation'\n",
    /* 56 */ "Il n'y a pas assez d'espace pour effectuer l'installation. Comme vous utilisez un répertoire de travail, %s, sur la même partition que le répertoire d'installation choisi, %s, cette installation nécessite %.0f Kio libres. Relancez l'installation en indiquant un autre emplacement pour le répertoire de travail ou pour le répertoire d'installation. Consultez le fichier readme si vous avez besoin d'aide sur la syntaxe.",
    /* 57 */ "",
    /* 58 */ "setup : ERREUR",
    /* 59 */ "OPrintD %s arrêté\n",
    /* 60 */ "impossible d'obtenir la version",
    /* 61 */ "\nERREUR : vous essayez de charger sur cette machine une version incorrecte du logiciel Vellora Services for Unix Systems.\n",
    /* 62 */ "\nSi un logiciel d'impression %s utilisant le démon d'impression\nOPrintD est installé, vous devez supprimer toutes vos files d'impression %s avant d'installer\nce paquet.\n\nREMARQUE : OPrintD se trouve dans <répertoire d'installation>/%s/%s\n",
    /* 63 */ "\nVoulez-vous poursuivre l'installation ? [yn] ",
    /* 64 */ "Lecture de la disquette %i\n",
    /* 65 */ "Impossible de déterminer l'espace nécessaire à l'installation : isize est absent.\n",
    /* 66 */ "\nLes processus suivants sont en cours d'exécution.\nL'installation ne peut pas continuer tant qu'ils ne sont pas terminés :\n",
    /* 67 */ "Que voulez-vous faire ?\n",
    /* 68 */ "1.  Attendre 30 secondes que ces processus se terminent\n",
    /* 69 */ "2.  Quitter l'installation\n",
    /* 70 */ "\nVotre choix :  ",
    /* 71 */ nullptr,
};

// Some texts are pieces of one sentence, so they cannot be translated one by one. Text 11 ends in
// "in dem", and both 12 and 17 go on from there: 11 to 14 read as one paragraph, and 11, 17 and 18
// as another. Text 13 even starts with a hyphen, because "-verzeichnissen" completes the
// "Hilfsdateien und" at the end of 12. After changing 11, read both continuations again. In text
// 62 the verb moves behind the second %s, yet the four conversions keep their order.
const char *const NLS_GERMAN[NLS_SETUP_COUNT] = {
    /*  0 */ "~b Hilfe beenden",
    /*  1 */ "~i Inhalt",
    /*  2 */ "~z Zurück",
    /*  3 */ "FEHLER: %s konnte nicht geöffnet werden",
    /*  4 */ "Die Diskette kann nicht ausgeworfen werden.\nBeenden Sie alle anderen Anwendungen (Dateimanager, Shell), die das Diskettenlaufwerk verwenden könnten, und drücken Sie die Eingabetaste\n",
    /*  5 */ "Die Diskette wurde nicht erkannt.\n",
    /*  6 */ "Legen Sie die Installationsdiskette %i ein und drücken Sie die Eingabetaste",
    /*  7 */ "\nGeben Sie das neue Installationsverzeichnis ein [%s]: ",
    /*  8 */ "Möchten Sie %s verwenden",
    /*  9 */ "Möchten Sie zum Installationsmenü zurückkehren",
    /* 10 */ "Dieser Eintrag muss der vollständige Pfad des Installationsverzeichnisses sein.\n",
    /* 11 */ "Sie müssen ein Installationsverzeichnis angeben, in dem",
    /* 12 */ "das Verzeichnis Orvan mit seinen Hilfsdateien und",
    /* 13 */ "-verzeichnissen installiert wird. Dieses Programm legt das",
    /* 14 */ "Installationsverzeichnis an, falls es noch nicht existiert.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "der Installationsort angelegt wird. Dieses Programm legt das",
    /* 18 */ "Installationsverzeichnis an, falls es noch nicht existiert.",
    /* 19 */ "FEHLER: Installationsdiskette 0 nicht gefunden\n",
    /* 20 */ "\nWarnung: Wenn Sie ein anderes Installationsverzeichnis festlegen, werden alle eingerichteten Druckwarteschlangen ungültig [%s]\n ",
    /* 21 */ "Datei %sInstall/disks kann nicht geöffnet werden",
    /* 22 */ "\nDiskette %i wird erstellt ",
    /* 23 */ "\nLegen Sie eine DOS-formatierte Diskette (%i) ein und drücken Sie die Eingabetaste",
    /* 24 */ "Datei /floppy/floppy0/disks kann nicht geöffnet werden\n",
    /* 25 */ "Legen Sie die Installationsdiskette %i ein und drücken Sie die Eingabetaste\n",
    /* 26 */ "Datei %s/disks kann nicht geöffnet werden\n",
    /* 27 */ "\nKonfiguration wird übernommen\n",
    /* 28 */ "alle anhalten",
    /* 29 */ "\nGerät /dev/%s nicht gefunden \n",
    /* 30 */ "Geben Sie den Namen des Clients ein, bevor Sie ihn registrieren.\nDrücken Sie <Eingabe>, um fortzufahren",
    /* 31 */ "\nDer Orvan-Druckdienst wird gestartet.\n",
    /* 32 */ "\nDer Orvan-Druckdienst wird angehalten.\n",
    /* 33 */ "\nVorhandene Drucker werden entfernt \n",
    /* 34 */ "Geben Sie den Namen des zu entfernenden Druckers ein: ",
    /* 35 */ "%s ist angemeldet\nSie müssen root sein, um %s auszuführen\n",
    /* 36 */ "\nDrücken Sie <Eingabe>, um fortzufahren. ",
    /* 37 */ "\nGeben Sie den Namen des zu entfernenden Druckers ein: ",
    /* 38 */ "%s wurde gespeichert. Möchten Sie es aktualisieren",
    /* 39 */ "                  die Gesamtgröße von offset_files wird zum Verkleinern der Datei disk1 verwendet. \n",
    /* 40 */ "_deaktiviert,_aktiviert",
    /* 41 */ "_Nein,_Ja",
    /* 42 */ "\nVorhandenes Installationsverzeichnis [%s]\n ",
    /* 43 */ "Vorhandene Drucker:\n ",
    /* 44 */ "Gespeicherte Drucker:\n",
    /* 45 */ "keine,GUI,TTY",
    /* 46 */ "_Arbeitsplatz zu Drucker,_Arbeitsplatz zu Druckserver,_Druckserver zu Drucker",
    /* 47 */ "_TCP/IP,_lokales Gerät",
    /* 48 */ "_Standardfunktionen,_eigene Funktionsauswahl",
    /* 49 */ "In %s ist nicht genug Platz für die Installation. Der temporäre Arbeitsbereich muss mindestens %.0f KiB groß sein. Starten Sie die Installation erneut mit einem Arbeitsbereich, der genug Platz bietet. \nz. B.: 1. Verwenden Sie /neuer_arbeitspfad anstelle von /tmp\n    2. Rufen Sie `setup /neuer_arbeitspfad` auf\n",
    /* 50 */ "_keine,    ,_TTY",
    /* 51 */ "\nPPD-Dateien ppd/* nicht gefunden \n",
    /* 52 */ "Legen Sie die Installationsdiskette %i ein\n",
    /* 53 */ "Legen Sie eine DOS-formatierte Diskette (%i) ein\n",
    /* 54 */ "Die folgenden Pakete müssen entfernt werden, damit die Installation fehlerfrei gelingt:\n %s\nMöchten Sie mit der Aktualisierung fortfahren",
    /* 55 */ "In %s ist nicht genug Platz für die Installation. Der Installationsbereich muss mindestens %.0f KiB groß sein. Starten Sie die Installation erneut mit einem Installationsbereich, der genug Platz bietet. \nz. B.: 1. Verwenden Sie /neuer_installationspfad anstelle des Standardorts\n    2. Rufen Sie 'setup install /neuer_installationspfad' auf\n",
    /* 56 */ "Es ist nicht genug Platz für die Installation vorhanden. Da Ihr Arbeitsverzeichnis %s auf derselben Partition liegt wie das gewählte Installationsverzeichnis %s, benötigt diese Installation %.0f KiB freien Speicher. Starten Sie die Installation erneut und geben Sie einen anderen Ort für das Arbeits- oder das Installationsverzeichnis an. Hilfe zur Syntax finden Sie in der Readme-Datei.",
    /* 57 */ "",
    /* 58 */ "setup: FEHLER",
    /* 59 */ "OPrintD %s beendet\n",
    /* 60 */ "Version konnte nicht ermittelt werden",
    /* 61 */ "\nFEHLER: Sie versuchen, eine falsche Version der Software Vellora Services for Unix Systems auf diesen Rechner zu laden.\n",
    /* 62 */ "\nWenn derzeit %s-Druckersoftware installiert ist, die den Druckdienst\nOPrintD verwendet, müssen Sie vor der Installation dieses Pakets alle\n%s-Druckwarteschlangen löschen.\n\nHINWEIS: OPrintD befindet sich in <Installationsverzeichnis>/%s/%s\n",
    /* 63 */ "\nMöchten Sie mit der Installation fortfahren? [yn] ",
    /* 64 */ "Diskette %i wird gelesen\n",
    /* 65 */ "Der für die Installation benötigte Platz lässt sich nicht ermitteln, isize fehlt.\n",
    /* 66 */ "\nDie folgenden Prozesse laufen noch.\nDie Installation kann erst fortgesetzt werden, wenn sie beendet sind:\n",
    /* 67 */ "Was möchten Sie tun?\n",
    /* 68 */ "1.  30 Sekunden warten, bis diese Prozesse beendet sind\n",
    /* 69 */ "2.  Installation abbrechen\n",
    /* 70 */ "\nIhre Auswahl:  ",
    /* 71 */ nullptr,
};

// Texts 40, 41, 45 to 48 and 50 are lists of choices separated by commas. Their number and order
// are the same in each language: text 41 has the word for no first and the word for yes second. A
// comma inside a translated choice would split it in two. Text 63 keeps "[yn]" untranslated, which
// fits DaemonAnswerOf, where y and n are accepted whatever the language. Texts 49, 55 and 56 print
// a size with %.0f, so the argument must be a double, not an integer.
const char *const NLS_PORTUGUESE[NLS_SETUP_COUNT] = {
    /*  0 */ "~s Sair da ajuda",
    /*  1 */ "~c Conteúdo",
    /*  2 */ "~v Voltar",
    /*  3 */ "ERRO: não foi possível abrir %s",
    /*  4 */ "Não foi possível ejetar o disquete.\nFeche qualquer outro aplicativo (gerenciador de arquivos, shell) que possa estar usando a unidade de disquete e pressione Enter\n",
    /*  5 */ "Não foi possível detectar o disquete.\n",
    /*  6 */ "Insira o disquete de instalação %i e pressione Enter",
    /*  7 */ "\nInforme o novo diretório de instalação [%s]: ",
    /*  8 */ "Deseja usar %s",
    /*  9 */ "Deseja voltar ao menu de instalação",
    /* 10 */ "Esta entrada deve ser o caminho completo do diretório de instalação.\n",
    /* 11 */ "Você deve indicar um diretório de instalação que será usado",
    /* 12 */ "para instalar o diretório Orvan com seus arquivos e",
    /* 13 */ "diretórios de suporte. Este utilitário criará o diretório de",
    /* 14 */ "instalação caso ainda não exista.",
    /* 15 */ "\t\t\"wrong number of arguments to interface program\" \\\n",
    /* 16 */ "\t\t\"consult your system administrator\" \\\n",
    /* 17 */ "para criar o local de instalação. Este utilitário criará o",
    /* 18 */ "diretório de instalação caso ainda não exista.",
    /* 19 */ "ERRO: não foi possível localizar o disquete de instalação 0\n",
    /* 20 */ "\nAviso: definir outro diretório de instalação invalidará todas as filas de impressão definidas [%s]\n ",
    /* 21 */ "não foi possível abrir o arquivo %sInstall/disks",
    /* 22 */ "\nCriando o disquete %i ",
    /* 23 */ "\nInsira um disquete formatado em DOS (%i) e pressione Enter",
    /* 24 */ "não foi possível abrir o arquivo /floppy/floppy0/disks\n",
    /* 25 */ "Insira o disquete de instalação %i e pressione Enter\n",
    /* 26 */ "não foi possível abrir o arquivo %s/disks\n",
    /* 27 */ "\nAplicando a configuração\n",
    /* 28 */ "parar tudo",
    /* 29 */ "\nNão foi possível localizar o dispositivo /dev/%s \n",
    /* 30 */ "Informe o nome do cliente antes de registrá-lo.\nPressione <Enter> para continuar",
    /* 31 */ "\nIniciando o daemon de impressão Orvan.\n",
    /* 32 */ "\nParando o daemon de impressão Orvan.\n",
    /* 33 */ "\nRemovendo as impressoras existentes \n",
    /* 34 */ "Informe o nome da impressora a remover: ",
    /* 35 */ "%s está conectado\nVocê precisa ser root para executar %s\n",
    /* 36 */ "\nPressione <Enter> para continuar. ",
    /* 37 */ "\nInforme o nome da impressora a remover: ",
    /* 38 */ "%s foi salvo. Deseja atualizá-lo",
    /* 39 */ "                  o tamanho total de offset_files será usado para reduzir o arquivo disk1. \n",
    /* 40 */ "_desativado,_ativado",
    /* 41 */ "_Não,_Sim",
    /* 42 */ "\nDiretório de instalação existente [%s]\n ",
    /* 43 */ "Lista de impressoras existentes:\n ",
    /* 44 */ "Lista de impressoras salvas:\n",
    /* 45 */ "nenhuma,GUI,TTY",
    /* 46 */ "_estação de trabalho para impressora,_estação de trabalho para servidor de impressão,_servidor de impressão para impressora",
    /* 47 */ "_TCP/IP,_dispositivo local",
    /* 48 */ "_recursos padrão,_seleção personalizada de recursos",
    /* 49 */ "Não há espaço suficiente em %s para realizar a instalação. A área de trabalho temporária deve ter pelo menos %.0f KiB. Reinicie a instalação usando uma área de trabalho com espaço suficiente. \nex.: 1. Use /novo_caminho_de_trabalho em vez de /tmp\n    2. Execute `setup /novo_caminho_de_trabalho`\n",
    /* 50 */ "_nenhuma,    ,_TTY",
    /* 51 */ "\nNão foi possível localizar os arquivos ppd ppd/* \n",
    /* 52 */ "Insira o disquete de instalação %i\n",
    /* 53 */ "Insira um disquete formatado em DOS (%i)\n",
    /* 54 */ "Os seguintes pacotes devem ser removidos para garantir uma instalação correta:\n %s\nDeseja continuar com a atualização",
    /* 55 */ "Não há espaço suficiente em %s para realizar a instalação. A área de instalação deve ter pelo menos %.0f KiB. Reinicie a instalação usando uma área de instalação com espaço suficiente. \nex.: 1. Use /novo_caminho_de_instalacao em vez do local padrão\n    2. Execute 'setup install /novo_caminho_de_instalacao'\n",
    /* 56 */ "Não há espaço suficiente para realizar a instalação. Como você está usando um diretório de trabalho, %s, na mesma partição do diretório de instalação escolhido, %s, esta instalação requer %.0f KiB livres. Execute a instalação novamente indicando outro local para o diretório de trabalho ou para o diretório de instalação. Consulte o arquivo readme se precisar de ajuda com a sintaxe.",
    /* 57 */ "",
    /* 58 */ "setup: ERRO",
    /* 59 */ "OPrintD %s encerrado\n",
    /* 60 */ "não foi possível obter a versão",
    /* 61 */ "\nERRO: Você está tentando carregar nesta máquina uma versão incorreta do software Vellora Services for Unix Systems.\n",
    /* 62 */ "\nSe você tiver instalado um software de impressão %s que use o daemon\nde impressão OPrintD, deverá excluir todas as suas filas de impressão %s antes de instalar\neste pacote.\n\nOBSERVAÇÃO: OPrintD fica em <diretório de instalação>/%s/%s\n",
    /* 63 */ "\nDeseja continuar com a instalação? [yn] ",
    /* 64 */ "Lendo o disquete %i\n",
    /* 65 */ "Não foi possível determinar o espaço necessário para a instalação: falta isize.\n",
    /* 66 */ "\nOs seguintes processos estão em execução.\nO instalador não pode continuar até que terminem:\n",
    /* 67 */ "O que deseja fazer?\n",
    /* 68 */ "1.  Aguardar 30 segundos até que esses processos terminem\n",
    /* 69 */ "2.  Sair da instalação\n",
    /* 70 */ "\nDigite uma opção:  ",
    /* 71 */ nullptr,
};

// Texts of the installer's questions beyond the numbered messages, in the same six
// languages; entries follow enum SetupQuestionText. The word lists are keyword lists (first
// character the delimiter) of the language's own words, accepted besides the designed y, yes,
// n and no; an empty list "," has none.
const char *const NLS_ENGLISH_QUESTIONS[SQ_COUNT + 1] = {
    /* SQ_DAEMON_ANSWERS */
    "\n"
    "  y, yes  continue; its start links in /etc/rc2.d stay\n"
    "  n       continue, removing its start links in /etc/rc2.d\n"
    "  no      stop the installation; nothing is installed\n",
    /* SQ_DAEMON_REFUSED */ "Answer y, yes, n or no.\n",
    /* SQ_YES_WORDS */ ",",
    /* SQ_NO_WORDS */ ",",
    /* SQ_PROGRAMS_REFUSED */ "Enter 1 or 2.\n",
    /* SQ_PROGRAMS_WAITING */ "Still running after %d seconds: %s",
    nullptr,
};

// The entries carry no labels here, so their order must be kept: explanation, refusal, words for
// yes, words for no, refusal of a number, waiting text. The first six lines are one string, joined
// because no comma stands between them; a comma added too early would shift the later entries. The
// list for yes has "si" beside "sí" for an answer typed without the accent. The list for no is
// empty since "no" is already one of the fixed words, and for that reason the last line of the
// explanation adds only y and yes.
const char *const NLS_SPANISH_QUESTIONS[SQ_COUNT + 1] = {
    "\n"
    "  s, sí   continuar; sus enlaces de /etc/rc2.d se mantienen\n"
    "  n       continuar y quitar sus enlaces de /etc/rc2.d\n"
    "  no      detener la instalación: no se instala nada\n"
    "  También valen y, yes.\n",
    "Responda s, sí, n o no.\n",
    ",s,sí,si,",
    ",",
    "Escriba 1 o 2.\n",
    "Siguen en ejecución tras %d segundos: %s",
    nullptr,
};

// Answers are padded to eight columns so that the explanations line up: "s, sì" is five characters
// and gets three blanks, "n" gets seven, "no" gets six. Count characters, not bytes, since the
// accented letter takes more than one byte in UTF-8. As in Spanish, "no" is both the Italian word
// and a fixed answer, so the list of words for no stays empty. The longer word stops the
// installation, while "n" alone continues without the links.
const char *const NLS_ITALIAN_QUESTIONS[SQ_COUNT + 1] = {
    "\n"
    "  s, sì   continuare; i collegamenti in /etc/rc2.d restano\n"
    "  n       continuare e togliere i collegamenti in /etc/rc2.d\n"
    "  no      fermare l'installazione: non si installa nulla\n"
    "  Valgono anche y e yes.\n",
    "Rispondere s, sì, n o no.\n",
    ",s,sì,si,",
    ",",
    "Immettere 1 o 2.\n",
    "Ancora in esecuzione dopo %d secondi: %s",
    nullptr,
};

// French needs its own word for no: "non" is not among the fixed words, so it stands in the fourth
// entry, and DaemonAnswerOf maps it to stopping. The plain "n" is deliberately absent from that
// list, because it is a fixed word with another result, removing the links. "no" still works
// through the fixed words, which is why the explanation names y, yes and no as valid too.
const char *const NLS_FRENCH_QUESTIONS[SQ_COUNT + 1] = {
    "\n"
    "  o, oui  poursuivre ; ses liens de /etc/rc2.d restent\n"
    "  n       poursuivre et retirer ses liens de /etc/rc2.d\n"
    "  non     arrêter l'installation : rien n'est installé\n"
    "  y, yes et no valent aussi.\n",
    "Répondez o, oui, n ou non.\n",
    ",o,oui,",
    ",non,",
    "Entrez 1 ou 2.\n",
    "Toujours en cours après %d secondes : %s",
    nullptr,
};

// What the explanation promises has to agree with the lists below it: j and ja stand in the third
// entry, nein in the fourth, while n, y, yes and no come from the fixed list in DaemonAnswerOf. A
// word named in the text but absent from both places would only make the question come again. The
// 1 and 2 of the fifth entry are the numbers printed in front of the choices in texts 68 and 69,
// so the two must change together.
const char *const NLS_GERMAN_QUESTIONS[SQ_COUNT + 1] = {
    "\n"
    "  j, ja   fortfahren; seine Links in /etc/rc2.d bleiben\n"
    "  n       fortfahren und seine Links in /etc/rc2.d entfernen\n"
    "  nein    Installation abbrechen: nichts wird installiert\n"
    "  Auch y, yes und no gelten.\n",
    "Antworten Sie mit j, ja, n oder nein.\n",
    ",j,ja,",
    ",nein,",
    "Geben Sie 1 oder 2 ein.\n",
    "Nach %d Sekunden laufen noch: %s",
    nullptr,
};

// Both lists start and end with the comma that serves as delimiter, so ",não,nao," holds two
// words, the second for an answer typed without the tilde. The waiting text takes an int and then
// a string, in that order, as in the other five languages. The number of seconds is an argument
// here, whereas the 30 in text 68 is written into the text and would have to be edited in each of
// the six message tables.
const char *const NLS_PORTUGUESE_QUESTIONS[SQ_COUNT + 1] = {
    "\n"
    "  s, sim  continuar; os seus links em /etc/rc2.d ficam\n"
    "  n       continuar e remover os seus links de /etc/rc2.d\n"
    "  não     parar a instalação: nada é instalado\n"
    "  Também valem y, yes e no.\n",
    "Responda s, sim, n ou não.\n",
    ",s,sim,",
    ",não,nao,",
    "Digite 1 ou 2.\n",
    "Ainda em execução após %d segundos: %s",
    nullptr,
};

// Null until a language has been chosen, then the address of one of the six message tables.
// nlsSetupStrCvt, nlsSetupQuestion and UseSetupLanguage each fill it on first use, so the message
// functions work even before UseSetupLanguage has run. It also serves as the identity of the
// language: nlsSetupQuestion compares it with the table addresses, so a copy of a table would give
// translated messages but English questions.
const char *const *pCurLang = nullptr;

namespace {

// Codes of LANG that select a table, by entry number (1 English ... 6 Portuguese).
const char kLanguageCodes[] = ",en_US,es_ES,it_IT,fr_FR,ge_GE,pr_BR";

// Picks the message table from LANG alone; LC_ALL and LC_CTYPE have no part in it. With LANG set
// to "es_ES.UTF-8", the part from the dot on is dropped, "es_ES" is the second code of the list,
// and the Spanish table is returned. The callers run this only while pCurLang is null, so later
// changes to LANG do not change the language.
const char *const *chooseLanguage() {
  char *lang = getenv("LANG");
  // Without LANG there is nothing to cut or look up, and strchr must not be given a null pointer,
  // so this test has to stay ahead of both.
  if (lang == nullptr) return NLS_ENGLISH;
  // Cut in place: the process environment, and so every command started later, keeps the
  // value without its encoding part.
  if (char *dot = strchr(lang, '.')) *dot = '\0';
  // The case numbers are positions in kLanguageCodes, counted from 1. A new code belongs at the
  // end of that list: put in the middle, it would move each later language to the wrong case. A
  // new language also needs a case here, a message table, a question table and a line in
  // nlsSetupQuestion.
  switch (FindToken(lang, kLanguageCodes)) {
    case 2: return NLS_SPANISH;
    case 3: return NLS_ITALIAN;
    case 4: return NLS_FRENCH;
    case 5: return NLS_GERMAN;
    case 6: return NLS_PORTUGUESE;
    // Takes both position 1, en_US, and a value that is not in the list, such as "C". An
    // unsupported language is therefore no error; the run goes on in English.
    default: return NLS_ENGLISH;
  }
}

}  // namespace

// Gives a numbered text in the chosen language. The text comes back with its conversions unfilled,
// so the caller must supply arguments that fit them: GetDisksData, for example, formats text 21
// with a single string for its one %s. The index is used as it comes, so it must be the number of
// an existing text, 0 to 70.
const char *nlsSetupStrCvt(int index) {
  // The first call decides the language, and in doing so shortens LANG. A message fetched before
  // UseSetupLanguage would thus leave that function a LANG without its encoding.
  if (pCurLang == nullptr) pCurLang = chooseLanguage();
  // Texts leave the tables through NlsMessageShown, here and in nlsSetupQuestion. Code that read
  // pCurLang directly would skip that step, which UseSetupLanguage prepares with the character set
  // and the language.
  return NlsMessageShown(pCurLang[index]);
}

// The locale value UseSetupLanguage found, encoding part included, such as "fr_FR.UTF-8". It stays
// an empty string, not null, when none of the three variables has a value, so it can be read as a
// string at any time.
const char *pSetupLocale = "";

// Sets up the character set and language of the messages. It belongs ahead of the first call of
// nlsSetupStrCvt or nlsSetupQuestion, and should run once: after chooseLanguage has run, LANG
// reads "es_ES" where it was "es_ES.UTF-8", and if the character set is to come from LANG, the
// encoding is gone. Character set and language are found separately: with LC_ALL set to "C" and
// LANG to "fr_FR.UTF-8", the first comes from "C" while the texts are French.
void UseSetupLanguage(void) {
  // The terminal's character set is taken before the first message cuts LANG.
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    // The names are tried in the order in which POSIX ranks them for character handling: LC_ALL
    // overrides LC_CTYPE, which overrides LANG.
    const char *value = getenv(name);
    // A variable that is set but empty counts as unset, as POSIX has it, so an empty LC_ALL does
    // not hide a useful LANG.
    if (value != nullptr && *value != '\0') {
      // Storing value itself would not do: when it comes from LANG it points into the environment,
      // and chooseLanguage writes a null character over the dot in that same string a few lines
      // below. The saved string still has the encoding. The break that follows keeps a variable of
      // lower rank from replacing it.
      pSetupLocale = SaveStr_(value);
      break;
    }
  }
  // Has to come after the loop, which supplies the locale, and is given the whole value because
  // the encoding is the part that chooseLanguage removes. With no variable set it receives the
  // initial empty string.
  NlsMessageCharsetOf(pSetupLocale);
  // May find the language chosen already, if a message was fetched earlier; that choice is kept,
  // since the lines below and the question tables must agree with the texts shown so far.
  if (pCurLang == nullptr) pCurLang = chooseLanguage();
  // Only French is told apart here; the other five languages all pass "en_US". That does not
  // change the table the texts are taken from: with LANG set to "it_IT", pCurLang still points to
  // the Italian one. The comparison is by address, so it holds only while pCurLang points to the
  // table itself.
  NlsMessageLanguage(pCurLang == NLS_FRENCH ? "fr_FR" : "en_US");
  NlsUseMessages();
}

// Gives an entry of the question table that belongs to the message table in use. The id is a value
// of enum SetupQuestionText below SQ_COUNT; the entry at SQ_COUNT is the closing null. Besides
// printed texts it serves the two word lists, which DaemonAnswerOf uses for comparing and not for
// display. The last text, like the numbered ones, is a format its caller must fill, with an int
// and a string.
const char *nlsSetupQuestion(int id) {
  if (pCurLang == nullptr) pCurLang = chooseLanguage();
  // English is the starting value and the fallback. At most one of the comparisons below can hold,
  // as the tables are distinct objects. A language added to chooseLanguage but forgotten here
  // would show its own messages and ask these questions in English, accepting only the fixed
  // answers.
  const char *const *questions = NLS_ENGLISH_QUESTIONS;
  if (pCurLang == NLS_SPANISH) questions = NLS_SPANISH_QUESTIONS;
  if (pCurLang == NLS_ITALIAN) questions = NLS_ITALIAN_QUESTIONS;
  if (pCurLang == NLS_FRENCH) questions = NLS_FRENCH_QUESTIONS;
  if (pCurLang == NLS_GERMAN) questions = NLS_GERMAN_QUESTIONS;
  if (pCurLang == NLS_PORTUGUESE) questions = NLS_PORTUGUESE_QUESTIONS;
  // The word lists take the same way as the printed texts, so an accented answer such as "sí" is
  // compared with the word as NlsMessageShown gives it, not with the bytes in the table.
  return NlsMessageShown(questions[id]);
}

// Gives a numbered text with its bracketed directory placeholder replaced by dir. For text 62 and
// "/opt/pkg", "<install directory>/%s/%s" becomes "/opt/pkg/%s/%s". The result is still a format:
// the conversions before the placeholder and the two after it remain for the caller to fill. A
// text without a placeholder, or a null dir, comes back with its wording unchanged. The index must
// name a text that is not null, as a std::string is built from it.
char *nlsSetupStrWithDir(int index, const char *dir) {
  std::string text = nlsSetupStrCvt(index);
  // Looks for the end of the placeholder and not its start, because an opening bracket proves
  // nothing: texts 30 and 36 have one around the name of a key. The words inside differ by
  // language, while ">/%s" is the same in all six tables.
  std::size_t path = text.find(">/%s");
  // Searches backwards from the closing bracket, so the nearest opening one is taken. When no
  // closing bracket was found, open gets the "not found" value without a search; rfind started
  // from that value would scan the whole text and could hit the bracket of "<Return>" in text 36.
  std::size_t open = path == std::string::npos ? path : text.rfind('<', path);
  // Once open is valid, path is valid too, which the length computed for the replacement relies
  // on. A null dir must be ruled out before the loop reads from it.
  if (open != std::string::npos && dir != nullptr) {
    // The directory becomes part of a format: its own "%" must print as itself.
    std::string shown;
    // The root directory becomes an empty string, because the slash after the placeholder stays in
    // the text: "/" gives "/%s/%s" and not "//%s/%s". In other paths each percent sign is doubled,
    // so "/opt/50%off" is inserted as "/opt/50%%off" and prints as "/opt/50%off" once the caller
    // formats the text.
    for (const char *p = strcmp(dir, "/") == 0 ? "" : dir; *p; ++p) shown += *p == '%' ? "%%" : std::string(1, *p);
    // The length runs from the opening bracket up to and including the closing one. With the
    // brackets at positions 10 and 28, path + 1 - open is 19 characters, and the slash at 29 stays
    // as the separator before the next name.
    text.replace(open, path + 1 - open, shown);
  }
  // The local string ends with this function, so its characters are saved for the caller before
  // returning.
  return SaveStr_(text.c_str());
}

// Turns one typed word into what to do about the print daemon. Two lists are asked in turn: the
// four fixed words that hold in every language, then the words of the current language. The short
// and long negative answers differ on purpose: "n" goes on and removes the start links, "no" ends
// the installation. In a French run "oui" continues and "non" stops, and "n" still removes the
// links. A word found nowhere asks for the question to be put again.
int DaemonAnswerOf(const char *word) {
  // Pressing Enter alone, or having no word at all, is not taken as consent or refusal: there is
  // no default answer, and the question comes again.
  if (word == nullptr || *word == '\0') return kDaemonAskAgain;
  // Positions count from 1, so the cases follow the order of this list: 1 and 2 are y and yes, 3
  // is n, 4 is no. These words are tried before those of the language, so a translation that used
  // one of them for something else would never have its own meaning applied.
  switch (FindToken(word, ",y,yes,n,no,")) {
    case 1:
    case 2:
      return kDaemonContinue;
    case 3:
      // The single letter has this meaning in each language, and the explanations in the question
      // tables say so. That is why none of the lists of words for no contains "n".
      return kDaemonRemoveLinks;
    case 4:
      return kDaemonStop;
    default:
      break;
  }
  // Reached only by a word outside the fixed four. FindToken gives a position that is nonzero for
  // a match, so which of the words matched does not matter: "j" and "ja" both continue. In English
  // the list is the bare delimiter and holds no words.
  if (FindToken(word, nlsSetupQuestion(SQ_YES_WORDS))) return kDaemonContinue;
  // A language's own word for no ranks with the fixed "no", not with "n": "nein" ends the
  // installation. Removing only the links has no translated word.
  if (FindToken(word, nlsSetupQuestion(SQ_NO_WORDS))) return kDaemonStop;
  // Typing errors end here, so a misspelled answer neither continues nor stops the installation.
  // The caller is expected to show the refusal text and read again.
  return kDaemonAskAgain;
}

// Plain yes or no reading of the same words, for questions where the start links play no part: 1
// for yes, 0 for no, -1 when the word is not understood. The result must be compared with these
// values and not used as a truth value, since -1 counts as true in a condition. Going through
// DaemonAnswerOf keeps the accepted words the same for both kinds of question, so "sim" in a
// Portuguese run gives 1 here as well.
int YesNoAnswerOf(const char *word) {
  switch (DaemonAnswerOf(word)) {
    case kDaemonContinue:
      return 1;
    case kDaemonRemoveLinks:
    // The difference between "n" and "no" is dropped: both mean no here, as does a translated word
    // such as "não".
    case kDaemonStop:
      return 0;
    default:
      // Covers kDaemonAskAgain, which stands for an empty, null or unknown word alike.
      return -1;
  }
}
