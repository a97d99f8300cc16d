#!/usr/bin/env python3
# Writes a CT series for the file benches: N slices of 512x512 16-bit (12 stored) noise, explicit
# VR little endian, each with a header of 82 elements (one sequence) as a scanner writes them, or
# with --short one of 25 (the identifiers, the geometry and the image pixel module only).
#   make_ct_series.py [--short] FOLDER [N]
import os
import random
import struct
import sys
def el(g,e,vr,val):
    if isinstance(val,str):
        b=val.encode()
        if len(b)%2: b+= b'\0' if vr=='UI' else b' '
    else: b=val
    if vr in ('OB','OW','SQ','UN','UT','OF'):
        return struct.pack('<HH2sHI',g,e,vr.encode(),0,len(b))+b
    return struct.pack('<HH2sH',g,e,vr.encode(),len(b))+b
def us(v): return struct.pack('<H',v)
def sq_item(items):
    out=b''
    for it in items:
        out+=struct.pack('<HHI',0xFFFE,0xE000,len(it))+it
    return out
SHORT = {(8,0x16),(8,0x18),(8,0x20),(8,0x60),(0x10,0x10),(0x10,0x20),(0x20,0xD),(0x20,0xE),(0x20,0x13),
         (0x20,0x32),(0x20,0x37),(0x28,2),(0x28,4),(0x28,0x10),(0x28,0x11),(0x28,0x30),(0x28,0x100),(0x28,0x101),
         (0x28,0x102),(0x28,0x103),(0x28,0x1050),(0x28,0x1051),(0x28,0x1052),(0x28,0x1053),(0x7FE0,0x10)}
args = [a for a in sys.argv[1:] if a != '--short']
short = len(args) != len(sys.argv) - 1
def de(g,e,vr,val):
    return el(g,e,vr,val) if not short or (g,e) in SHORT else b''
random.seed(7)
folder = args[0] if len(args) > 0 else '.'
N = int(args[1]) if len(args) > 1 else 50
os.makedirs(folder, exist_ok=True)
study='1.2.826.0.1.3680043.9.7133.1.1'
series=study+'.2'
for i in range(N):
    sop=series+'.%d'%(i+1)
    ds=b''
    ds+=de(8,5,'CS','ISO_IR 100')
    ds+=de(8,8,'CS','ORIGINAL\\PRIMARY\\AXIAL')
    ds+=de(8,0x12,'DA','20240105'); ds+=de(8,0x13,'TM','101530.123456')
    ds+=de(8,0x16,'UI','1.2.840.10008.5.1.4.1.1.2'); ds+=de(8,0x18,'UI',sop)
    ds+=de(8,0x20,'DA','20240105'); ds+=de(8,0x21,'DA','20240105'); ds+=de(8,0x22,'DA','20240105'); ds+=de(8,0x23,'DA','20240105')
    ds+=de(8,0x30,'TM','101010'); ds+=de(8,0x31,'TM','101020'); ds+=de(8,0x32,'TM','101030'); ds+=de(8,0x33,'TM','101040')
    ds+=de(8,0x50,'SH','ACC123456'); ds+=de(8,0x60,'CS','CT'); ds+=de(8,0x70,'LO','Maker of scanners')
    ds+=de(8,0x80,'LO','General Hospital'); ds+=de(8,0x90,'PN','Referrer^Doctor'); ds+=de(8,0x1010,'SH','CTSTATION1')
    ds+=de(8,0x1030,'LO','CT CHEST WITH CONTRAST'); ds+=de(8,0x103E,'LO','Axial 5mm')
    code=el(8,0x100,'SH','T-D3000')+el(8,0x102,'SH','SRT')+el(8,0x104,'LO','Chest')
    ds+=de(8,0x2218,'SQ',sq_item([code]))
    ds+=de(0x10,0x10,'PN','Doe^John'); ds+=de(0x10,0x20,'LO','PID0001'); ds+=de(0x10,0x30,'DA','19600101'); ds+=de(0x10,0x40,'CS','M')
    ds+=de(0x10,0x1010,'AS','064Y')
    ds+=de(0x18,0x15,'CS','CHEST'); ds+=de(0x18,0x50,'DS','5.000000'); ds+=de(0x18,0x60,'DS','120')
    ds+=de(0x18,0x1020,'LO','SW 1.2.3'); ds+=de(0x18,0x1100,'DS','350.000000'); ds+=de(0x18,0x1110,'DS','949.075012')
    ds+=de(0x18,0x1120,'DS','0.000000'); ds+=de(0x18,0x1130,'DS','150.000000'); ds+=de(0x18,0x1140,'CS','CW')
    ds+=de(0x18,0x1150,'IS','1000'); ds+=de(0x18,0x1151,'IS','250'); ds+=de(0x18,0x1152,'IS','250')
    ds+=de(0x18,0x1160,'SH','BODY FILTER'); ds+=de(0x18,0x1210,'SH','STANDARD'); ds+=de(0x18,0x5100,'CS','FFS')
    ds+=de(0x20,0xD,'UI',study); ds+=de(0x20,0xE,'UI',series); ds+=de(0x20,0x10,'SH','1'); ds+=de(0x20,0x11,'IS','2')
    ds+=de(0x20,0x12,'IS','1'); ds+=de(0x20,0x13,'IS',str(i+1))
    ds+=de(0x20,0x32,'DS','-175.000000\\-175.000000\\%.6f'%(-i*5.0))
    ds+=de(0x20,0x37,'DS','1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000')
    ds+=de(0x20,0x52,'UI',study+'.9'); ds+=de(0x20,0x1040,'LO',''); ds+=de(0x20,0x1041,'DS','%.6f'%(-i*5.0))
    ds+=de(0x28,2,'US',us(1)); ds+=de(0x28,4,'CS','MONOCHROME2'); ds+=de(0x28,0x10,'US',us(512)); ds+=de(0x28,0x11,'US',us(512))
    ds+=de(0x28,0x30,'DS','0.683594\\0.683594'); ds+=de(0x28,0x100,'US',us(16)); ds+=de(0x28,0x101,'US',us(12)); ds+=de(0x28,0x102,'US',us(11))
    ds+=de(0x28,0x103,'US',us(0)); ds+=de(0x28,0x1050,'DS','40\\400'); ds+=de(0x28,0x1051,'DS','400\\1500')
    ds+=de(0x28,0x1052,'DS','-1024'); ds+=de(0x28,0x1053,'DS','1'); ds+=de(0x28,0x1054,'LO','HU')
    px=bytes(random.getrandbits(8) if k%2==0 else random.getrandbits(4) for k in range(512*512*2))
    ds+=de(0x7FE0,0x10,'OW',px)
    meta=el(2,1,'OB',b'\0\1')+el(2,2,'UI','1.2.840.10008.5.1.4.1.1.2')+el(2,3,'UI',sop)+el(2,0x10,'UI','1.2.840.10008.1.2.1')+el(2,0x12,'UI','1.2.826.0.1.3680043.9.7133.99')+el(2,0x13,'SH','BENCH_1')
    meta=el(2,0,'UL',struct.pack('<I',len(meta)))+meta
    with open(os.path.join(folder, 'ct%02d.dcm' % i), 'wb') as f:
        f.write(b'\0'*128+b'DICM'+meta+ds)
