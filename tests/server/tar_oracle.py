#!/usr/bin/python3
"""Independent reader of the scan server's strip archives: Python's tarfile describes the archive as one JSON
document and extracts every member into a folder.

usage: tar_oracle.py ARCHIVE OUTPUT_FOLDER
"""
import json
import os
import sys
import tarfile


def main(archive, folder):
    members = []
    with tarfile.open(archive, mode='r:', format=tarfile.USTAR_FORMAT) as tar:
        for member in tar.getmembers():
            data = tar.extractfile(member).read()
            with open(os.path.join(folder, member.name), 'wb') as f:
                f.write(data)
            members.append({'name': member.name, 'size': member.size, 'mode': member.mode, 'uid': member.uid,
                            'gid': member.gid, 'mtime': member.mtime, 'type': member.type.decode('ascii'),
                            'uname': member.uname, 'gname': member.gname, 'read': len(data)})
    with open(archive, 'rb') as f:
        raw = f.read()
    # The two end blocks, and nothing after them.
    print(json.dumps({'members': members, 'bytes': len(raw), 'endsWithTwoZeroBlocks': raw[-1024:] == bytes(1024),
                      'magic': raw[257:265].decode('latin-1'), 'checksumField': raw[148:156].decode('latin-1')}))


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
