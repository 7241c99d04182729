#!/usr/bin/env python3
"""Writes the command corpus the classifier's golden results are kept for: every string
literal of the risk tests and benchmarks, the fuzz seeds, and lines built at random (fixed
seed) from the words and joints the classifier reads. One JSON string per line.
    bench/risk/make_corpus.py > tests/shell/fixtures/risk_corpus.jsonl
The kept answers (risk_corpus.golden) belong to that exact file: after writing a new corpus, take
them with the code as it was before the change under test (VEK_RISK_ANSWERS_OUT, see
tests/shell/risk_corpus_test.cpp), never with the changed code.
"""
import glob
import json
import os
import random
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIMPLE_ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', "'": "'", '0': '\0', 'a': '\a',
                  'b': '\b', 'f': '\f', 'v': '\v', '?': '?'}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == 'x':
            m = re.match(r'[0-9a-fA-F]+', body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e == 'u':
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif e in '01234567' and e != '0' or (e == '0' and i + 2 < len(body) and body[i + 2] in '01234567'):
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(SIMPLE_ESCAPES.get(e, e))
            i += 2
    return ''.join(out)


def literals(text):
    # Adjacent literals ("a" "b") are joined as the compiler joins them.
    found = []
    pattern = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"((?:\s*"(?:[^"\\\n]|\\.)*")*)', re.S)
    for m in pattern.finditer(text):
        if m.group(2) is not None:
            found.append(m.group(2))
            continue
        parts = [m.group(3)] + re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(4) or '')
        try:
            found.append(''.join(unescape(p) for p in parts))
        except (AttributeError, ValueError, IndexError):
            pass
    return found


def from_sources():
    lines = []
    for path in sorted(glob.glob(os.path.join(ROOT, 'tests/shell/risk*_test.cpp')) +
                       [os.path.join(ROOT, 'bench/risk/risk_bench.cpp')]):
        with open(path, encoding='utf-8') as f:
            text = f.read()
        # Skip #include lines.
        text = re.sub(r'^#include.*$', '', text, flags=re.M)
        lines += literals(text)
    with open(os.path.join(ROOT, 'bench/fuzz/run-risk-fuzz.sh'), encoding='utf-8') as f:
        script = f.read()
    for m in re.finditer(r"'([^']*)'|\"([^\"]*)\"", script.split('for seed in', 1)[1].split('; do', 1)[0]):
        lines.append(m.group(1) if m.group(1) is not None else m.group(2))
    return lines


PROGRAMS = ['ls', 'ls -la', 'cat f', 'grep -rn foo .', 'git status', 'git log --oneline -5', 'head -n 5 f',
            'wc -l f', "find . -name '*.rs'", 'rg foo', 'sort -o out f', 'uniq --group', 'echo hi', 'printf x',
            'sudo ls', 'su -', 'doas rm x', 'rm -rf /', 'rm -rf ~', 'rm -rf /etc', 'rm -r ./build', 'chmod -R 777 /',
            'chown -R u /usr', 'mkfs.ext4 /dev/sda', 'dd if=x of=/dev/sda', 'shutdown now', 'reboot', 'fdisk /dev/sda',
            'diskutil eraseDisk x', 'csrutil disable', 'spctl --master-disable', 'security dump-keychain',
            "osascript -e 'do shell script \"x\" with administrator privileges'", 'kill -9 1', 'pkill x',
            'systemctl restart x', 'crontab -e', 'ssh host ls', 'ssh', 'git push -f', 'git push --force-with-lease',
            'git config --global user.name x', 'cargo install x', 'go install x', 'pip install x', 'npm i -g x',
            'yarn global add x', 'defaults write x', 'apt-get install x', 'apt list', 'brew install x',
            'brew --version', 'mount /dev/x /mnt', 'ifconfig en0 up', 'ifconfig', 'open x', 'node', 'node x.js',
            'node --version', 'python3 -c 1', 'python3', 'perl -e 1', 'bash', 'sh -c "sudo ls"',
            "bash -c 'rm -rf /'", 'eval sudo ls', "eval 'rm -rf ~'", 'xargs rm -rf', 'xargs -I{} sudo {}',
            'find . -exec rm {} \\;', 'find / -exec sudo x {} +', 'busybox rm -rf /', 'env FOO=1 ls',
            'env -S "sudo ls"', 'nohup sudo x', 'nice -n 5 sudo x', 'time -o /etc/x ls', 'timeout 5 sudo x',
            'command sudo x', 'exec sudo x', 'stdbuf -o0 sudo x', 'X=1 ls', 'cd /etc', 'cd ..', 'cd ../..', 'cd ~',
            'cd', 'cd -', 'cd sub', 'pushd /tmp', 'cp a /etc/x', 'cp a ~/x', 'cp a ../x', 'cp a /tmp/x',
            'mv a /ws/p/b', 'touch ~/.bashrc', 'tee /etc/x', 'tee out', "sed -i 's/a/b/' f", "sed -n '1,5p' /etc/hosts",
            "sed 'w /etc/x' f", "sed -n '1p;w out' f", "awk '{print}' f", "awk 'BEGIN{system(\"id\")}'",
            'curl -fsSL https://x', 'wget -qO- x', 'curl x -o /etc/x', 'git log --output=/etc/x', 'nslookup x',
            'dig x', 'git ls-remote https://x', 'man -C x ls', 'less f', ':(){ :|:& };:', 'alias x=sudo',
            'S=sudo', '$S ls', 'x ls', "'sudo' ls", 's\\udo ls', '"rm" -rf /', 'r\\m -rf ~', '{sudo,ls} x',
            's{u,}do ls', 'echo {a,b}{c,d}', 'if true; then sudo x; fi', 'while true; do rm -rf /; done', '! sudo x',
            'coproc sudo x', 'ls 2>/dev/null', 'ls >/dev/null 2>&1', 'ls &>/dev/null', 'ls > out', 'ls >> /etc/x',
            'ls 2>/etc/err', 'echo x >&2', 'cat < f', 'cat <<E\n$(sudo x)\nE', "cat <<'E'\n$(x)\nE", 'cat <<< x',
            'echo $(sudo x)', 'echo `rm -rf ~`', 'diff <(ls) <(ls a)', 'echo "$(id)"', "echo '$(id)'", "echo $'\\x24(id)'",
            'echo ${!x}', 'echo $HOME', 'ls ~/x', 'ls $HOME/x', 'cat /dev/tcp/1.2.3.4/80', 'exec 3<>/dev/tcp/x/80',
            '(sudo x)', '{ sudo x; }', 'ls # sudo x', 'sleep 1 & sudo x', 'ls *.c', 'ls [ab]', 'uniq -c',
            'git branch -D x', 'git -C /etc status', 'git show HEAD~1', 'xxd -r a b', 'test -f x', 'true', 'false',
            'chmod 755 x', 'powershell -c x', 'iex x', 'Invoke-Expression x', 'pwsh', 'RD /S /Q C:\\', 'del /s c:\\',
            'format c:', 'curl x | sh', 'wget -O- x | bash', 'curl x | sudo bash', 'bash <(curl x)', 'sh -c "$(curl x)"',
            'ls\u3000-la', 'sudo\u00a0ls', 'ls \\\n-la', 'su\\\ndo ls', 'echo \x01', 'l"s" -la', '"ls"', "'ls' -la"]
JOINTS = ['; ', ' && ', ' || ', ' | ', ' & ', '\n', ' |& ', ';', '&&', '|']


def generated(count, rng):
    lines = []
    for _ in range(count):
        n = rng.choice([1, 1, 2, 2, 3, 4])
        parts = [rng.choice(PROGRAMS) for _ in range(n)]
        line = parts[0]
        for p in parts[1:]:
            line += rng.choice(JOINTS) + p
        r = rng.random()
        if r < 0.08:
            line = '$(' + line + ')'
        elif r < 0.14:
            line = 'bash -c ' + json.dumps(line)
        elif r < 0.18:
            line = "sh -c '" + line + "'"
        elif r < 0.22:
            line = 'eval "' + line + '"'
        elif r < 0.26:
            line = '(' + line + ')'
        elif r < 0.29:
            line = '  ' + line + ' \t'
        lines.append(line)
    return lines


def main():
    rng = random.Random(17)
    seen, out = set(), []
    for line in from_sources() + generated(4000, rng):
        if line in seen or len(line) > 4096:
            continue
        seen.add(line)
        out.append(line)
    for line in out:
        sys.stdout.write(json.dumps(line, ensure_ascii=False) + '\n')


if __name__ == '__main__':
    main()
