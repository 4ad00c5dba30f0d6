#!/usr/bin/env python3
"""velmora-lzh from outside, against an independent LZHUF coder: everything we compress must
expand there byte for byte (with a 2048- and a 4096-byte window), and everything it
compresses must expand here, over the whole corpus. Then the tool's failures and offsets."""
import os
import random
import subprocess
import sys
import tempfile

SOURCE = os.environ.get('VELMORA_SOURCE_DIR') or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get('VELMORA_BUILD_DIR') or os.path.join(SOURCE, 'build')
TOOL = os.path.join(BUILD, 'velmora-lzh')
CORPUS = os.path.join(SOURCE, 'tests', 'data', 'lzh')
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_support  # noqa: E402

# The independent coder is one of the shared tools, outside the repository.
CODER = os.path.join(station_support.shared_dir(), 'tools', 'lzhuf')
if not os.path.exists(os.path.join(CODER, 'lzhuf.py')):
    station_support.skip('the independent LZHUF coder is not at ' + CODER)
sys.path.insert(0, CODER)
import lzhuf  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(*args):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True, timeout=120)


def corpus():
    cases = []
    for name in sorted(os.listdir(CORPUS)):
        if name.endswith('.py'):
            continue
        with open(os.path.join(CORPUS, name), 'rb') as f:
            cases.append((name, f.read()))
    text = dict(cases)['text_70000.txt']
    for n in (1, 2, 3, 59, 60, 61, 1987, 1988, 1989, 2047, 2048, 2049, 4095, 4096, 4097, 10000,
              16385, 65536, 69999):
        cases.append(('text prefix %d' % n, text[:n]))
    # What the parse finds hard: noise, runs longer than a match, one byte over and over, and
    # copies at the farthest distance a 2048-byte ring holds and just beyond it.
    rnd = random.Random(5)
    cases.append(('random', bytes(rnd.randrange(256) for _ in range(6000))))
    runs = bytearray()
    while len(runs) < 8000:
        runs += bytes([rnd.choice(b' a\0')]) * rnd.randrange(1, 200) + bytes([rnd.randrange(256)])
    cases.append(('runs', bytes(runs)))
    for b, n in ((b'a', 3000), (b'\0', 4097), (b' ', 2049)):
        cases.append(('%d x %r' % (n, b), b * n))
    for period in (2046, 2047, 2048, 2049):
        block = bytes(rnd.randrange(256) for _ in range(period))
        cases.append(('period %d' % period, (block * 3)[:2 * period + 100]))
    return cases


def main():
    tmp = tempfile.mkdtemp(prefix='lzhtool')
    plain = os.path.join(tmp, 'plain')
    packed = os.path.join(tmp, 'packed')
    back = os.path.join(tmp, 'back')

    for name, data in corpus():
        with open(plain, 'wb') as f:
            f.write(data)
        # Ours compresses, the other expands.
        r = run('c', plain, packed)
        check(r.returncode == 0, '%s: compress exit %d %s' % (name, r.returncode, r.stderr))
        with open(packed, 'rb') as f:
            stream = f.read()
        for window in (2048, 4096):
            text, size = lzhuf.parse_b0_payload(stream, window=window)
            check(size == len(data) and text == data,
                  '%s: our stream expands differently with window %d' % (name, window))
        # The other compresses (with both windows), ours expands.
        for window in (2048, 4096):
            with open(packed, 'wb') as f:
                f.write(lzhuf.b0_payload(data, window=window))
            r = run('d', packed, back)
            check(r.returncode == 0, '%s: expand exit %d %s' % (name, r.returncode, r.stderr))
            with open(back, 'rb') as f:
                check(f.read() == data, '%s: window %d stream expands differently' % (name, window))

    # A forward fragment: 127 bytes of header before the compressed data.
    with open(os.path.join(CORPUS, 'mail_de.txt'), 'rb') as f:
        mail = f.read()
    with open(packed, 'wb') as f:
        f.write(bytes(range(127)) + lzhuf.b0_payload(mail))
    r = run('d', '-o', '127', packed, back)
    check(r.returncode == 0, 'offset 127: exit %d %s' % (r.returncode, r.stderr))
    with open(back, 'rb') as f:
        check(f.read() == mail, 'offset 127: text differs')
    r = run('d', packed, back)
    check(r.returncode == 1, 'fragment without -o must fail')

    # Failures: exit 1 and one line that says why.
    good = lzhuf.b0_payload(mail)
    cases = [
        ('truncated stream', good[:len(good) // 2]),
        ('length 80000001', (80000001).to_bytes(4, 'little') + good[4:]),
        ('length 0', bytes(4) + good[4:]),
        ('short length field', good[:3]),
    ]
    for what, blob in cases:
        with open(packed, 'wb') as f:
            f.write(blob)
        r = run('d', packed, back)
        check(r.returncode == 1, '%s: exit %d' % (what, r.returncode))
        lines = r.stderr.strip().splitlines()
        check(len(lines) == 1 and lines[0].startswith('velmora-lzh: '),
              '%s: reason %r' % (what, r.stderr))
    open(plain, 'wb').close()
    for what, args in [('empty input', ('c', plain, packed)),
                       ('missing input', ('c', os.path.join(tmp, 'none'), packed)),
                       ('unwritable output', ('c', os.path.join(CORPUS, 'mail_en.txt'),
                                              os.path.join(tmp, 'no', 'dir'))),
                       ('usage', ('x', plain, packed)),
                       ('bad offset', ('d', '-o', 'x', packed, back))]:
        r = run(*args)
        check(r.returncode == 1, '%s: exit %d' % (what, r.returncode))
        check(len(r.stderr.strip().splitlines()) == 1, '%s: reason %r' % (what, r.stderr))

    if failures:
        print('%d failures' % len(failures))
        return 1
    print('lzh tool ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
