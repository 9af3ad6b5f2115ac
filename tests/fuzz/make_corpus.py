#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under tests/fuzz/corpus/.

Small real lines and files and the edge cases the tests know. Run it again
after changing a seed; inputs that a fuzz run found worth keeping (crashes
above all) are added to the folders by hand and are not touched here.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(text):
    """CRC-32 with the register started at 0, no inversion."""
    return zlib.crc32(text.encode('latin-1'), 0xFFFFFFFF) ^ 0xFFFFFFFF


def sign(text):
    """The line with its signature."""
    return '%s S0:%08X' % (text, checksum(text))


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('latin-1')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def packed(year, month, day, hour=12, minute=0, second=0):
    return day | month << 5 | hour << 9 | minute << 14 | second << 20 | ((year - 2000) % 64) << 26


def work_record(name, flips, values, owner=0, claim=0):
    perm = bytes(values[:100]).ljust(100, b'\0')
    return struct.pack('<Ii', claim, owner) + perm + bytes([flips]) + name.encode('latin-1')[:19].ljust(19, b'\0')


def user_record(password='', user='', mail='', team='', credit=0, created=0, updated=0, info=0):
    def field(text, size):
        return text.encode('latin-1')[:size].ljust(size, b'\0')
    return (field(password, 16) + struct.pack('<III', credit, created, updated) + field(user, 128) +
            field(mail, 128) + field(team, 128) + struct.pack('<i', info))


# A user record whose texts fill their fields, with no NUL to end them.
UNTERMINATED_USER = b'P' * 16 + b'\xff' * 12 + b'U' * 128 + b'M' * 128 + b'T' * 128 + b'\xff' * 4


def solution(values):
    """A shortest solution of a small stack, as the flip lengths of a solution line."""
    start, goal = tuple(values), tuple(sorted(values))
    seen, todo = {start: ''}, [start]
    for s in todo:
        if s == goal:
            return seen[s].count(' '), seen[s]
        for k in range(2, len(s) + 1):
            t = s[:k][::-1] + s[k:]
            if t not in seen:
                seen[t] = seen[s] + ' %d' % k
                todo.append(t)


def solution_line(name, values):
    flips, path = solution(values)
    return '>(%d,%s)%s' % (flips, name, path)


def workline():
    hundred = ','.join(str(v) for v in range(100, 0, -1))
    lines = {
        'example': 'WORK=1234,T-5,6,2,1,4,3,5',
        'no-values': 'WORK=5,abc,4',
        'sorted': 'WORK=2,S,0,1,2,3,4',
        'reversed8': 'WORK=3,R8,20,8,7,6,5,4,3,2,1',
        'ten': 'WORK=4,TEN,151,3,7,1,9,5,10,2,8,4,6',
        'tight-bound': 'WORK=6,B,3,4,1,3,2',
        'lower-case': 'work=1,a,3,1',
        'empty-number': 'WORK=,a,3,1',
        'blank-after-number': 'WORK=1 ,a,3,1',
        'empty-name': 'WORK=1,,3,2,1',
        'blank-after-value': 'WORK=1,a,3,1 ',
        'blank-after-flips': 'WORK=1,a,3 ',
        'hundred': 'WORK=7,H,151,' + hundred,
        'hundred-and-one': 'WORK=7,H,151,' + hundred + ',7',
        'empty-value': 'WORK=1,a,3,1,,2',
        'trailing-comma': 'WORK=1,a,3,1,',
        'name-99': 'WORK=1,' + 'n' * 99 + ',3,1',
        'name-100': 'WORK=1,' + 'n' * 100 + ',3,1',
        'no-comma-after-name': 'WORK=1,abc',
        'flips-151': 'WORK=1,a,151,2,1',
        'flips-152': 'WORK=1,a,152,2,1',
        'overflow': 'WORK=99999999999,a,4294967297,1',
        'repeat': 'WORK=1,a,5,1,1',
        'too-big-value': 'WORK=1,a,5,1,3',
        # Found by fuzzing: a flip count that wraps below 0 parses.
        'wrapped-flip-count': 'WORK=6847,T\x07588888WO,88888888888',
    }
    for name, line in lines.items():
        write('workline', name, line)


def linereader():
    def seed(name, chunk_seed, mode, stream):
        write('linereader', name, bytes([chunk_seed >> 8, chunk_seed & 255, mode]) + stream)
    seed('signed-lines', 7, 3, (sign('GETRANGE=0') + '\n' + sign('CONFIRM=WORK=1,P5,6,2,1,3,5,4') + '\n').encode())
    seed('crlf-and-nul', 1, 2, b'OK\r\nID=5\0\0END\nOK\r\r\n')
    seed('lower-case-signature', 300, 16 | 4, b'GETRANGE=0 S0:9221376f\nGETRANGE=0 S1:9221376F\nGETRANGE=0 s0:9221376F\n')
    seed('short-signature', 5, 0, b'GETRANGE=0 S0:9221376\nX S0:\nabc\n\n')
    seed('line-4095', 9, 6, b'A' * 4095 + b'\n' + b'B' * 4095 + b'\r\n')
    seed('line-4096', 9, 8 | 6, b'A' * 4096 + b'\nOK\n')
    seed('line-4096-cr', 11, 7, b'A' * 4096 + b'\r\n')
    seed('line-4097', 13, 5, b'A' * 4097 + b'\n')
    seed('single-bytes', 17, 8, b'WORK=1,P5,6 S0:00000000\nOK\n')


def coordinator():
    conversation = [
        'ID=1', 'PASS=secret', 'INFO=0', 'USER=Ann', 'MAIL=ann@mail.test', 'TEAM=Flippers',
        'RESULT=' + solution_line('P15-1', [2, 1, 4, 3, 5]), 'RESULT=0: 3 solutions found in 9 nodes (1001 ms)',
        'GETWORK',
        sign('CONFIRM=WORK=1,P15-2,12,3,1,2'), sign('CONFIRM=WORK=3,IK-17,9,2,1'), sign('GETRANGE=0'), 'END']
    write('coordinator', 'conversation', '\n'.join(conversation) + '\n')
    write('coordinator', 'registration', 'ID=0\nID=4\nPASS=new\nINFO=12\nUSER=New\nMAIL=\nTEAM=\nGETWORK\n' +
          sign('GETRANGE=1') + '\nEND\n')
    write('coordinator', 'wrong-password', 'ID=1\nPASS=wrong\n')
    write('coordinator', 'password-change', 'ID=1\nPASS=secret\nPASS=changed\nEND\n')
    write('coordinator', 'long-password', 'ID=3\nPASS=12345678901234567890\nGETWORK\nEND\n')
    write('coordinator', 'result-before-pass', 'ID=1\nRESULT=0: 1 solutions found in 1 nodes (1 ms)\n')
    write('coordinator', 'no-password-user', 'ID=2\nGETWORK\nGETWORK\nGETWORK\nVERSION=3\nVERSION=3x\n')
    write('coordinator', 'info-letter', 'ID=2\nINFO=12a\n')
    write('coordinator', 'unknown-line', 'ID=2\nHELLO\n')
    write('coordinator', 'no-id', 'GETWORK\n')
    write('coordinator', 'two-ids', 'ID=2\nID=1\n')
    write('coordinator', 'wrapping-id', 'ID=4294967295\n')
    write('coordinator', 'count-id', 'ID=4\n')
    write('coordinator', 'bad-confirm', 'ID=2\nCONFIRM=WORK=1,P15-2,12 S0:00000000\n')
    write('coordinator', 'bad-range', 'ID=2\n' + sign('GETRANGE=1x') + '\n')
    write('coordinator', 'bad-results', 'ID=2\nRESULT=5: no paren\nRESULT=x\n')
    write('coordinator', 'other-users-summary', 'ID=2\nRESULT=1: 1 solutions found in 1 nodes (1 ms)\n'
          'RESULT=>(1,A) 1\nRESULT=>(2,\nRESULT=>\n')
    write('coordinator', 'split-line', 'ID=2\nGETW\x01ORK\n\x01END\n')
    write('coordinator', 'silence', 'ID=2\n\x01\x01\x01GETWORK\n')
    write('coordinator', 'too-old', 'ID=2\n' + 'OK\x01' * 13)
    write('coordinator', 'line-4096', 'ID=2\n' + 'A' * 4096 + '\n')
    write('coordinator', 'line-4095', 'ID=2\nUSER=' + 'A' * 4090 + '\n')
    write('coordinator', 'long-result', 'ID=2\nRESULT=>(1,' + 'N' * 300 + ') 2\nRESULT=1' + '9' * 4000 + ' (\n')
    write('coordinator', 'solutions', 'ID=2\nRESULT=' + solution_line('P15-4', [4, 3, 2, 1]) + '\nRESULT=' +
          solution_line('A-123456789012345', [3, 2, 1]) + '\nRESULT=>(2,P15-4) 4 4\nRESULT=>(0,A/1)\nEND\n')
    write('coordinator', 'nul-and-cr', 'ID=2\0\0GETWORK\r\nEND\r\n')
    write('coordinator', 'keyword-prefixes', 'ID=2\nGETWORKS\nENDING\n')


def exchange():
    work = sign('WORK=5,P5,6,2,1,3,5,4')
    def seed(name, choice, replies):
        write('exchange', name, bytes([choice]) + '\x01'.join(replies).encode('latin-1'))
    seed('first-call', 0, ['ID=17\n', 'OK\n', 'OK\n'] + ['OK\n'] * 4 + ['OK\n'])
    seed('full-call', 2 | 4 | 8 | 16 | 32, ['OK\n'] * 9 + [work + '\n', 'OK\n', 'REMOVE=WORK=2\n', 'OK\n', 'OK\n',
                                                          work + '\n', 'OK\n'])
    seed('work-request', 3 | 4, ['OK\n'] * 6 + [work + '\n', sign('WORK=6,P5,6,5,4,3,2,1') + '\n', 'OK\n'])
    seed('range-work', 4 | 16, ['OK\n'] * 6 + ['OK\n', 'OK\n', work + '\n', 'OK\n'])
    seed('no-more-work', 1 | 4, ['OK\n'] * 6 + ['OK\n'])
    seed('error-reply', 4, ['OK\n', 'Err=-994 (Wrong password)\n'])
    seed('bad-signature', 1 | 4, ['OK\n'] * 6 + ['WORK=5,P5,6,2,1,3,5,4 S0:00000000\n'])
    seed('one-chunk', 1 | 4 | 8, ['OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\r\nOK\n'])
    seed('ok-blank', 4, ['OK \n'])
    seed('empty-id', 0, ['ID=\n', 'ID=x\n'])
    seed('line-4095', 4, ['A' * 4095 + '\n'])
    seed('line-4096', 4, ['A' * 4096 + '\n'])
    seed('silence', 4, ['OK\n'] + [''] * 20)


def linefile():
    write('linefile', 'crlf', 'WORK=1,P5,6,2,1,3,5,4\r\nWORK=2,P5,6,5,4,3,2,1\r\n')
    write('linefile', 'lf', 'WORK=1,P5,6,2,1,3,5,4\nWORK=2,P5,6,5,4,3,2,1')
    write('linefile', 'empty-lines', '\n\r\n\r\r\nA\n\n')
    write('linefile', 'long-line', 'x' * 2000 + '\r\n' + 'y' * 1022 + '\r\n' + 'z' * 1021 + '\r\r\n')
    write('linefile', 'nul', 'ab\0cd\r\n\0\r\nx\r\r\0\n')
    write('linefile', 'lone-cr', 'a\rb\rc\r')
    write('linefile', 'case', 'work=1,appended,3,1\r\n')
    write('linefile', 'empty', '')


def settings():
    write('settings', 'typical', 'UserName=Ann\r\nUserEmailAddr=ann@mail.test\r\nTeamName=Flippers\r\nPassword=secret\r\n'
          'Ranges=10\r\nUserID=17\r\nLastConnection=6a4f2c8d\r\nDisplayFrequency=30\r\nPriority=1\r\n')
    write('settings', 'bounds', 'Ranges=-5\r\nranges=200\r\nDisplayFrequency=0\r\nPriority=11\r\nDisplayDepth=-1\r\n')
    write('settings', 'spaces', 'UserName =Ann\r\nTeamName= spaced \r\nRanges=  +7x\r\nCpus=\t-3\r\n')
    write('settings', 'long-value', 'UserName=' + 'a' * 300 + '\r\nServer=12345678901234567890\r\n')
    write('settings', 'odd-hex', 'LastConnection=zz12345678\r\nUserID=-2147483648\r\n')
    write('settings', 'empty', '')
    # Found by fuzzing: a NUL cuts a line right after a carriage return, which
    # the line then ends in until it is written with its CR LF.
    write('settings', 'nul-after-cr', b'UserName=A\x18\x00\r\n' + b'\x00' * 6 + b'\x10-nges=200\r\n\n\r\'x\r\r\x00')


def workdb():
    hundred = list(range(100, 0, -1))
    done = -0x7FFFFFFF
    records = [
        work_record('P15-1', 12, [2, 1, 4, 3, 5]),
        work_record('P15-2', 12, [3, 1, 2], 1, packed(2026, 6, 14)),
        work_record('P150', 20, [1, 3, 2]),
        work_record('IK-17', 9, [2, 1]),
        work_record('QVX9', 9, [2, 3, 1], 2, packed(2026, 6, 10)),
        work_record('T-5', 6, [2, 1, 4, 3, 5], done, packed(2026, 6, 14)),
        work_record('T-6', 6, [2, 1, 3], -1),
        work_record('BIG/1', 151, hundred),
    ]
    write('workdb', 'standard', b''.join(records))
    write('workdb', 'empty', b'')
    write('workdb', 'bad-size', b'\0' * 129)
    write('workdb', 'name-without-nul', work_record('N' * 19, 5, [1]))
    write('workdb', 'high-values', work_record('H', 255, [255] * 100, 5, 0xFFFFFFFF))
    write('workdb', 'future-claim', work_record('F', 3, [2, 1], 1, packed(2027, 1, 1)) +
          work_record('F2', 3, [2, 1], 1, packed(2026, 6, 12)) + work_record('F3', 3, [2, 1], 1, packed(2026, 6, 11)))
    # Found by fuzzing (name-with-line-feed and name-with-signature are the
    # inputs as found): names that split the WORK line, move its fields or
    # fake its signature.
    write('workdb', 'damaged-names', work_record('A\nB\rC', 5, [2, 1]) + work_record('F S0:G', 5, [2, 1]) +
          work_record('C,1,2)', 5, [2, 1]))


def users():
    placeholder = user_record()
    write('users', 'standard', placeholder + user_record('secret', 'Ann', 'ann@mail.test', 'Flippers', 3600,
                                                         packed(2026, 1, 2), packed(2026, 6, 1), 12) +
          user_record('', 'Bob', credit=4000000000))
    write('users', 'empty', b'')
    write('users', 'placeholder-only', placeholder)
    write('users', 'partial-record', placeholder + b'\0' * 415)
    write('users', 'no-terminators', placeholder + UNTERMINATED_USER)
    write('users', 'password-15', placeholder + user_record('123456789012345'))


def checkpoint():
    """The first byte 0 has the rest signed by the target, 1 takes it as it is."""
    def content(line, nodes, limit, solutions, ms, path):
        return ''.join('%s\r\n' % l for l in (line, 'Nodes=%d' % nodes, 'FlipLimit=%d' % limit,
                                                'Solutions=%d' % solutions, 'Milliseconds=%d' % ms,
                                                'Path=' + ' '.join(str(f) for f in path)))

    def signed(text):
        return text + 'Signature=%08X\r\n' % checksum(text)

    t5 = 'WORK=1234,T-5,6,2,1,4,3,5'
    write('checkpoint', 'third-node', '0' + content(t5, 2, 6, 0, 1234, [3, 1]))
    write('checkpoint', 'first-child', '0' + content(t5, 1, 6, 0, 0, [3]))
    write('checkpoint', 'as-saved', '1' + signed(content(t5, 2, 6, 0, 1234, [3, 1])))
    write('checkpoint', 'wrong-signature', '1' + content(t5, 2, 6, 0, 0, [3, 1]) + 'Signature=00000000\r\n')
    write('checkpoint', 'undo-flip', '0' + content(t5, 2, 6, 0, 0, [3, 2]))
    write('checkpoint', 'below-sorted', '0' + content(t5, 1, 6, 0, 0, [5]))
    write('checkpoint', 'limit-above', '0' + content(t5, 1, 7, 0, 0, [3]))
    write('checkpoint', 'huge-counts', '0' + content(t5, 18446744073709551615, 6, 152, 4294967295, [3]))
    s8 = 'WORK=7,S8,12,3,8,1,6,2,7,4,5'
    write('checkpoint', 'shuffled-8', '0' + content(s8, 28, 11, 1, 10, [5, 8, 3, 2]))
    write('checkpoint', 'shuffled-8-unreal', '0' + content(s8, 29, 11, 3, 10, [5, 8, 3, 2]))
    write('checkpoint', 'shuffled-8-lower-limit', '0' + content(s8, 28, 9, 1, 10, [5, 2]))
    write('checkpoint', 'other-unit', '0' + content('WORK=9,P15-1,12,2,1,4,3,5', 3, 12, 0, 0, [3, 1, 2]))
    write('checkpoint', 'long-path', '0' + content(t5, 150, 6, 0, 0, [3, 1] * 75))
    write('checkpoint', 'torn', '1' + content(t5, 2, 6, 0, 0, [3, 1])[:40])
    write('checkpoint', 'bare-line-ends', '0' + content(t5, 2, 6, 0, 0, [3, 1]).replace('\r\n', '\n'))
    write('checkpoint', 'empty', '1')


def statuspage():
    """REVSTACK.BIN, USERS.DAT and WORKDONE.TXT, each ended by the separator."""
    sep = b'\n--8<--\n'
    done = -0x7FFFFFFF

    def status(work, users, results):
        return work + sep + users + sep + results.encode('latin-1')

    work = b''.join([
        work_record('P15-1', 12, [2, 1, 4, 3, 5]),
        work_record('P15-2', 12, [3, 1, 2], 1, packed(2026, 6, 14)),
        work_record('T-5', 6, [2, 1, 4, 3, 5], done | 1, packed(2026, 6, 14)),
        work_record('T-6', 6, [2, 1, 3], -1),
    ])
    placeholder = user_record()
    users = (placeholder + user_record('secret', 'Ann', 'ann@mail.test', 'Flippers', 3600) +
             user_record('', 'Bob', team='Flippers', credit=4000000000))
    results = ('Sun Jun 14 11:00:00 2026 (1) T-5: 3 solutions found in 9 nodes (1234 ms)\n'
               'Mon Jun 15 11:59:59 2026 (2) P15-2: 0 solutions found in 4 nodes (0 ms)\n')
    write('statuspage', 'standard', status(work, users, results))
    write('statuspage', 'empty', b'')
    hostile = b''.join([
        work_record('<script>-1', 5, [2, 1]),
        work_record('a"b\'c&d-2', 5, [2, 1], done | 2),
        work_record('\xff\xfe<\x80-3', 5, [2, 1]),
    ])
    hostile_users = (placeholder + user_record('', '<img src=x>', team='</td><b>') +
                     user_record('', 'Q"\\\n', team='a\nb="c"', credit=7) +
                     user_record('', '\xc3\xa9\xe2\x82', team='\xed\xa0\x80', credit=7))
    write('statuspage', 'hostile-texts', status(hostile, hostile_users,
                                                 'Mon Jun 15 11:00:00 2026 <b>"x"</b>\r\n\x00\xff\n'))
    write('statuspage', 'no-terminators', status(work_record('N' * 19, 5, [1]), placeholder + UNTERMINATED_USER,
                                                 'x' * 1500))
    write('statuspage', 'bad-sizes', status(b'\0' * 129, placeholder + b'\0' * 415, 'Www Mmm 99 99:99:99 9999\n'))


for make in (workline, linereader, coordinator, exchange, linefile, settings, workdb, users, checkpoint, statuspage):
    make()
