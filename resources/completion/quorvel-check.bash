# bash completion for quorvel-check: its options, then a file or folder.
# Installed in share/bash-completion/completions, where bash-completion
# loads it the first time quorvel-check is completed.

_quorvel_check() {
    local cur=${COMP_WORDS[COMP_CWORD]} i
    # After "--" every word is a path, even one that begins with '-'.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o default
            COMPREPLY=()
            return
        fi
    done
    # bash splits "--release=en" at '=': complete the value after it.
    local option= value=
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
    elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur
    fi
    if [[ -n $option ]]; then
        COMPREPLY=()
        [[ $option == --release ]] && mapfile -t COMPREPLY < <(compgen -W 'end close' -- "$value")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--json --wait --wait= --release= --yes --help --version --' -- "$cur")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    # A path: the shell's own file name completion, which quotes what it needs.
    compopt -o default
    COMPREPLY=()
}
complete -F _quorvel_check quorvel-check
