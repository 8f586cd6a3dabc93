# fish completion for quorvel-check: its options, then a file or folder
# (fish offers paths wherever no option's value is due).
complete -c quorvel-check -l json -d 'Print one JSON object instead of the report'
complete -c quorvel-check -l wait -d 'Wait until PATH is free (--wait=SECONDS: at most so long)'
complete -c quorvel-check -l release -x -a 'end close' -d 'Free PATH: end the holders, or close their handles'
complete -c quorvel-check -l yes -d 'Release without asking'
complete -c quorvel-check -l help -d 'Show the help'
complete -c quorvel-check -l version -d 'Show the version'
