#!/usr/bin/env python3
"""Writes the generated part of the LZH test corpus next to this script.

The mail texts (mail_en.txt, mail_de.txt, bulletin_routes.txt) are written by hand and kept
as they are; this script makes the long text, the binary file and the small edge files, always
the same bytes for the same script.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


WORDS = ('the a to of and in is for on with at by from this that it be are was as have not '
         'or we you they will can all has but one new more about when which there their if '
         'antenna station mailbox packet radio link node digipeater frequency band meter '
         'forward bulletin board user sysop message mail reply net contest weather report '
         'battery solar power tower coax cable connector repeater beacon signal noise '
         'evening morning weekend meeting club members license exam software update '
         'version server network route path tcp port modem baud 1200 9600 vhf uhf hf '
         'thanks regards please best greetings question answer problem works fine good '
         'north south east west region county city village hill field test').split()


def long_text(size, seed):
    rnd = random.Random(seed)
    out = bytearray()
    calls = ['DB0ABC', 'OE3XYZ', 'G4KLM', 'F6ABC', 'PA3DEF', 'ON4GHI', 'HB9JKL', 'W1MNO']
    while len(out) < size:
        # a header block now and then, as mails in a stream carry
        if rnd.random() < 0.08:
            c = rnd.choice(calls)
            out += b'R:%06d/%04dz @:%s.#%s.EU $:%d%s\r\n' % (
                rnd.randrange(240101, 241231), rnd.randrange(0, 2400), c.encode(),
                rnd.choice([b'NRW.DEU', b'BAY.DEU', b'NOE.AUT', b'GBR', b'FRA']),
                rnd.randrange(100000, 999999), c.encode())
            continue
        line = []
        n = 0
        while n < rnd.randrange(40, 78):
            w = rnd.choice(WORDS)
            if rnd.random() < 0.1:
                w = w.capitalize()
            line.append(w)
            n += len(w) + 1
        text = ' '.join(line)
        if rnd.random() < 0.3:
            text += '.'
        out += text.encode() + b'\r\n'
        if rnd.random() < 0.1:
            out += b'\r\n'
    return bytes(out[:size])


def binary(size, seed):
    """Something like an executable: records of small integers, a string table, a run of
    coded instructions with repeating patterns, and a compressed-looking noisy section."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rnd.randrange(4)
        if kind == 0:
            for _ in range(rnd.randrange(20, 200)):
                out += rnd.randrange(0, 300).to_bytes(2, 'little')
                out += rnd.randrange(0, 1 << 20).to_bytes(4, 'little')
        elif kind == 1:
            for _ in range(rnd.randrange(5, 40)):
                out += rnd.choice(WORDS).encode() + b'_' + rnd.choice(WORDS).encode() + b'\0'
        elif kind == 2:
            ops = [bytes([0x55, 0x48, 0x89, 0xE5]), bytes([0x48, 0x83, 0xEC]),
                   bytes([0xE8]), bytes([0x8B, 0x45]), bytes([0xC3]), bytes([0x90])]
            for _ in range(rnd.randrange(50, 400)):
                out += rnd.choice(ops) + bytes([rnd.randrange(256)])
        else:
            out += bytes(rnd.randrange(256) for _ in range(rnd.randrange(100, 2000)))
    return bytes(out[:size])


def main():
    write('text_70000.txt', long_text(70000, 1))
    write('binary.bin', binary(300000, 2))
    write('all_bytes.bin', bytes(range(256)) + bytes(reversed(range(256))) +
          bytes(random.Random(3).sample(range(256), 256)))
    write('blanks_1988.txt', b' ' * 1988)
    write('one_byte.bin', b'A')


if __name__ == '__main__':
    main()
