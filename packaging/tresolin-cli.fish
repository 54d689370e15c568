# fish completion for tresolin-cli: commands, each command's options and their values (key
# files *.cpr after -k, folders after -K, the key versions), files as arguments.

set -l commands encrypt decrypt probe which-key genkey copykey clean undo
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a encrypt -d 'encrypt files in place'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a decrypt -d 'decrypt files in place'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a probe -d 'show whether files are encrypted'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a which-key -d 'name the key of each file'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a genkey -d 'generate a key file'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a copykey -d 'copy a key file'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a clean -d 'remove what stopped runs left in folders'
complete -c tresolin-cli -f -n "not __fish_seen_subcommand_from $commands" -a undo -d 'encrypt files again as before their last decryption'
complete -c tresolin-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'the version'
complete -c tresolin-cli -s h -l help -d 'help'

set -l run encrypt decrypt
set -l keyed encrypt decrypt which-key copykey
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run" -s k -l key -r -F -d 'the key file'
complete -c tresolin-cli -n "__fish_seen_subcommand_from decrypt which-key" -s K -l key-dir -r -f -a '(__fish_complete_directories)' -d 'the key folder'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $keyed genkey undo" -l storage-key -r -F -d 'the storage key'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $keyed" -l plain-key -d 'the key file is not encrypted'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $keyed" -l unchecked-key -d 'use a key whose tables lack what generated keys have'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run genkey" -l key-version -x -a '100 111 120 130' -d 'key version'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run" -l no-extended -d 'without the extended encoding'
complete -c tresolin-cli -n "__fish_seen_subcommand_from encrypt" -l positions -x -d 'eight key positions P1,...,P8'
complete -c tresolin-cli -n "__fish_seen_subcommand_from encrypt" -l zero-positions -d 'all key positions 0'
complete -c tresolin-cli -n "__fish_seen_subcommand_from encrypt" -l key-date -x -d 'key date YYYYMMDD in the 36-byte header'
complete -c tresolin-cli -n "__fish_seen_subcommand_from encrypt" -l again -d 'also files that are encrypted already'
complete -c tresolin-cli -n "__fish_seen_subcommand_from decrypt" -l other-key-date -d 'decrypt although the dates differ'
complete -c tresolin-cli -n "__fish_seen_subcommand_from decrypt" -l check -d 'only when the result is a known file type'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run probe which-key clean" -s r -l recursive -d 'whole folders'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run" -l stdout -d 'the result to standard output'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run" -s o -l output -r -F -d 'the result to a new file'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run genkey copykey" -l force -d 'replace an existing output'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run genkey copykey undo" -s q -l quiet -d 'no progress display'
complete -c tresolin-cli -n "__fish_seen_subcommand_from $run clean undo" -s v -l verbose -d 'name every file done'
complete -c tresolin-cli -n "__fish_seen_subcommand_from probe" -s l -l long -d 'long form'
complete -c tresolin-cli -f -n "__fish_seen_subcommand_from clean" -a '(__fish_complete_directories)' -d 'folder'
