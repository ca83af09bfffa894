// Every command of kadrel, one line each, in the order `kadrel help`, the man page and
// the completion list them: its name and its help. The command's own file
// (command/NAME.cpp, Admin.cpp for register, unregister and status) defines
// `CommandBinding NAMEBinding()` (Command.h): its options, each defined once with its
// help, and its run. Adding a command is its file and one line here.
//
// Read by CliTable.cpp only, with KADREL_COMMAND(name, help) defined as it needs it.
KADREL_COMMAND(acquire, "Measure the tempo of audio files and store it, with the files' tags, in the library database")
KADREL_COMMAND(import, "Store the results of acquire --json --no-store (from other machines) in the library database")
KADREL_COMMAND(
    show,
    "Show what the library database holds for tracks, with the tags acquire stored (no file is opened; on a "
    "terminal the table fits its width, names cut with \u2026; a pipe gets them whole); creates nothing, and "
    "without a library says where the first acquire starts it")
KADREL_COMMAND(
    set,
    "Set tempos by hand: kadrel set TEMPO KEY|PATH..., or --double, --half, --alternative, --clear; --confirm "
    "marks a tempo as checked by ear")
KADREL_COMMAND(
    config,
    "Show the settings, or set one: config location PATH|--default, config range LO-HI|--clear, config "
    "tentative RATIO|--clear, config ignore add|remove PATTERN, config watch add|remove FOLDER. A chosen folder "
    "whose library has gone is an error until config location names it again")
KADREL_COMMAND(prune, "Remove the items whose files are gone")
KADREL_COMMAND(
    relocate, "Move the items under folder OLD to the same names under NEW (exit status 1 when no item lies under OLD)")
KADREL_COMMAND(analyze, "Measure one file's tempo without storing anything")
KADREL_COMMAND(
    report,
    "Write the library (or the items named) as an HTML page with a tempo chart and a table; without a library "
    "no page is written")
KADREL_COMMAND(
    watch,
    "Keep the library current: measure files as they arrive or change, follow moves inside the folders, report "
    "files gone (runs until Ctrl-C or SIGTERM)")
KADREL_COMMAND(
    serve,
    "Serve the library as a page on this machine (127.0.0.1) to listen, tap and correct tempos; the first line "
    "printed is its URL with a fresh access token; Ctrl-C stops it")
KADREL_COMMAND(register, "Register the Kadrel module installed beside this program")
KADREL_COMMAND(unregister, "Remove the Kadrel module's registration")
KADREL_COMMAND(status,
               "Show the registration, the library database in use, where its location comes from, and its track count")
KADREL_COMMAND(help, "Show the help of kadrel or of one command")
