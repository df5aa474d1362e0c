#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target fuzz_compose (corpus/compose/).

Each helper below encodes one operation of the target's grammar as the bytes fuzz_compose.cpp
reads for it; keep them in step with add_operation there. Running the target's replay executable
with QZ_FUZZ_SHOW=1 prints the program a seed becomes."""
import os
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'compose')
os.makedirs(out, exist_ok=True)
D = dict(four_rows=0, pairs_once=1, six_rows=2, constant_first=3, xy=4, grid9=5, dcsv=6, dbin=7,
         header_only=8, crlf=9, cr=10, many_states=11, votes=12)
G = dict(CHAIN=0, GRID=1, STAR=2, FULL=3, CHOWLIU=4, CLIQUES=5, ELEMGM=6, RBM=7)
K = ["NONE","STLINEAR","STQUAD","STCUBIC","STRATIONAL","STEXPONENTIAL","STINVQUAD","STINVCUBIC",
     "STINVRATIONAL","STINVEXPONENTIAL","INTEGER","DBT","ISING"]
S = ["0","1","2","3","4","5","7","9"]
V = ["0","1","-1","0.5","-5000","1e6","-1e300","1e30","1e-300","3"]
OPT = ["GD","PL1","FL1","EA11","IGD"]
def s(x): return S.index(x)
def v(x): return V.index(x)
def load(name, hed=1): return [0, D[name], 0 if hed == 0 else 1]
def graph(kind, cen=None, kxx=None, pel=None, rbm=None, txx=None, gvx=None):
    b = [1, G[kind]]
    if kind == 'STAR': b.append(s(cen or '0'))
    if kind in ('CLIQUES','ELEMGM'): b += [s(kxx or '2'), 0 if pel == '0.1' else 1]
    if kind == 'RBM': b.append(rbm or 0)
    b += [0, s(txx)] if txx else [1]
    b += [0, s(gvx)] if gvx else [1]
    return b
def convert(which, txx='2', snk='0'):
    return [2, s(txx), s(snk), ["STGRAPH","FLATGRAPH","JUNCTIONTREE","BOLTZMANNTREE"].index(which)]
def model(rep='NONE'): return [3, K.index(rep)]
def weights(init=None, sde='0.5', gp0='0', gp1='0'):
    b = [4, v(sde), s(gp0), v(gp1)]
    return b + ([0, ["INITZERO","INITGAUSS","CLOSEDFORM"].index(init)] if init else [1])
def infer(engine='LBP', slw=0, kxx='2', mil='9', tight=True):
    return [5, ["LBP","JT","SQM"].index(engine), slw, s(kxx), s(mil), 0 if tight else 1]
def learn(opt='GD', stp='0.5', mio='5'): return [6, OPT.index(opt), v(stp), s(mio)]
def latent(lsn='9'): return [7, ['1','2','9','40','256','65535'].index(lsn)]
def ask(what, col='0', gnu='3'): return [8, ["PREDICT","SCORE","SAMPLE","STATS"].index(what), s(col), s(gnu)]
def store(which, delete=True): return [9, 2 - which, 0 if delete else 1]
def delete(obj): return [10, ["DPT","GPT","MPT"].index(obj)]
def types(w, f): return [11, w, f]
def fail(pop=True): return [12, 0 if pop else 1]
END = [13]; RESET = [14]
def omp(n, seed='1'): return [15, 0 if n == 1 else 1, s(seed)]
def seed(name, width, flt, *ops):
    b = [width, flt]
    for o in ops: b += o
    open(os.path.join(out, name), 'wb').write(bytes(b))
seed('jt_grid_learn_store', 2, 1, omp(1), load('grid9'), graph('GRID'), model(), weights('INITGAUSS'),
     infer('JT'), learn(), store(0), infer('LBP', 1), END, RESET, load('grid9'), graph('GRID'), model())
seed('st_chain_linear', 1, 1, load('grid9'), graph('CHAIN', txx='3'), convert('STGRAPH', txx='3'),
     model('STLINEAR'), learn(mio='3'), delete('DPT'), infer('JT'), store(0), infer('LBP'))
seed('st_inv_exponential_float', 1, 0, load('grid9'), graph('CHAIN', txx='9'), convert('STGRAPH', txx='9'),
     model('STINVEXPONENTIAL'), infer('JT'), store(0), fail(), infer('JT'))
seed('latent_rbm', 2, 1, load('six_rows'), graph('RBM', rbm=0), latent('2'), model(), learn(), ask('PREDICT'),
     ask('SCORE'))
seed('latent_boltzmann_tree', 2, 1, load('many_states'), graph('CHAIN'), convert('BOLTZMANNTREE'),
     latent('256'), model(), learn(mio='2'), RESET, load('many_states'), graph('STAR', cen='2'), model())
seed('sqm_chain_fail_rerun', 2, 1, load('four_rows'), graph('CHAIN'), model(), weights(None, gp0='3', gp1='0.5'),
     delete('DPT'), infer('SQM', 1, kxx='5'), fail(False), infer('SQM', 0, kxx='3', mil='9'), types(0, 0))
seed('chow_liu_cliques', 2, 1, load('votes'), graph('CHOWLIU'), model(), weights('CLOSEDFORM'), infer(),
     delete('MPT'), delete('GPT'), graph('CLIQUES', kxx='3', pel='0.1'), model(), infer(), END,
     graph('ELEMGM', kxx='2', pel='0.1'), model(), store(0))
seed('ising_large_weight', 3, 1, load('xy'), graph('CHAIN'), model('ISING'), weights(None, gp0='1', gp1='-5000'),
     delete('DPT'), infer('LBP'), infer('LBP', 1), infer('JT'), ask('SAMPLE'))
seed('star_one_state_jt', 1, 0, load('constant_first'), graph('STAR', cen='0'), model(), weights('INITGAUSS', sde='1'),
     infer('JT'), learn(stp='1'), RESET, load('crlf'), graph('FULL'), model(), infer('JT'))
seed('conversions_without_data', 2, 1, graph('CHAIN', gvx='4'), convert('STGRAPH'), convert('FLATGRAPH'),
     convert('JUNCTIONTREE'), delete('GPT'), graph('STAR', gvx='3'), convert('BOLTZMANNTREE', snk='2'))
seed('empty_and_broken_tables', 1, 1, load('header_only'), graph('CHOWLIU'), model(), learn(), END, RESET, load('cr'),
     graph('CHAIN'), model(), store(2), END, RESET, load('crlf'), graph('CHAIN'), model(), store(2), END, RESET, load('dbin'), graph('GRID'), model(), infer('LBP', 1))
